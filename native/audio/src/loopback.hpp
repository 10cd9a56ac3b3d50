// Two link ends joined in one process, with injected loss, delay and reordering.
// Time is the pair's own: each tick() is one 10 ms period, so runs are deterministic.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "packet.hpp"

namespace marlune::audio {

struct Impairments {
  double loss = 0;       // probability that a packet is dropped
  int delay_ticks = 0;   // fixed one-way delay, in 10 ms ticks
  int jitter_ticks = 0;  // extra delay drawn from 0..jitter_ticks, which also reorders
  uint32_t seed = 1;
};

class LoopbackPair {
 public:
  LoopbackPair(Impairments a_to_b, Impairments b_to_a);
  // Delivers at once on the sender's thread (only loss applies), for real-time use.
  static std::unique_ptr<LoopbackPair> immediate(double loss_a_to_b = 0, double loss_b_to_a = 0);
  ~LoopbackPair();

  PacketLink& a();
  PacketLink& b();
  // Advances one period and delivers everything now due, in due order.
  void tick();
  int64_t now_ms() const;

 private:
  class End;
  struct InFlight {
    int64_t due;
    uint64_t order;
    int to;  // 0 = a, 1 = b
    bool nack;
    std::vector<uint8_t> bytes;
  };
  void carry(int from, bool nack, std::vector<uint8_t> bytes);

  mutable std::mutex mu_;
  Impairments imp_[2];
  std::mt19937 rng_[2];
  std::unique_ptr<End> ends_[2];
  std::vector<InFlight> queue_;
  bool immediate_ = false;
  int64_t tick_ = 0;
  uint64_t order_ = 0;
};

}  // namespace marlune::audio
