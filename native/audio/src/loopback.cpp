/*
 * Joins two packet links inside one process, so that both sides of a voice path can run without a
 * network. Whatever one end sends is encoded to bytes, passes through carry, which may drop or
 * delay it, and is decoded again before the other end's handlers see it. Delayed items wait in a
 * queue that moves only when tick() advances the pair's clock; an immediate pair skips the queue.
 */
#include "loopback.hpp"

#include <algorithm>

namespace marlune::audio {

class LoopbackPair::End : public PacketLink {
 public:
  End(LoopbackPair& pair, int index) : pair_(pair), index_(index) {}

  void set_handlers(Handlers handlers) override {
    std::lock_guard lock(mu_);
    handlers_ = std::move(handlers);
  }
  void send_packet(const AudioPacket& packet) override {
    pair_.carry(index_, false, encode_packet(packet));
  }
  void send_nack(const NackRequest& nack) override { pair_.carry(index_, true, encode_nack(nack)); }
  LinkFigures figures() const override {
    LinkFigures f;
    std::lock_guard lock(pair_.mu_);
    // Sums both fixed delays at 10 ms a tick, so 3 and 2 ticks give 50 ms. Jitter is not counted.
    f.rtt_ms = 10.0 * (pair_.imp_[0].delay_ticks + pair_.imp_[1].delay_ticks);
    f.server_hostname = "loopback";
    f.local_address = index_ == 0 ? "loopback:a" : "loopback:b";
    return f;
  }

  void deliver(bool nack, const std::vector<uint8_t>& bytes) {
    Handlers h;
    {
      std::lock_guard lock(mu_);
      // Copied so that the handlers run without mu_ held and may call set_handlers themselves. A
      // handler replaced at that moment can still get one more call.
      h = handlers_;
    }
    if (nack) {
      // Bytes that do not decode, or that have no handler, are dropped silently.
      if (auto n = decode_nack(bytes.data(), bytes.size()); n && h.on_nack) h.on_nack(*n);
    } else {
      if (auto p = decode_packet(bytes.data(), bytes.size()); p && h.on_packet)
        h.on_packet(std::move(*p));
    }
  }

 private:
  LoopbackPair& pair_;
  int index_;
  mutable std::mutex mu_;
  Handlers handlers_;
};

LoopbackPair::LoopbackPair(Impairments a_to_b, Impairments b_to_a) : imp_{a_to_b, b_to_a} {
  rng_[0].seed(a_to_b.seed);
  // Equal seeds still give the two directions different sequences: the default 1 becomes 7920
  // here.
  rng_[1].seed(b_to_a.seed * 7919u + 1);
  ends_[0] = std::make_unique<End>(*this, 0);
  ends_[1] = std::make_unique<End>(*this, 1);
}

// Defined here because unique_ptr needs the complete End type to delete it.
LoopbackPair::~LoopbackPair() = default;

PacketLink& LoopbackPair::a() {
  return *ends_[0];
}
PacketLink& LoopbackPair::b() {
  return *ends_[1];
}

int64_t LoopbackPair::now_ms() const {
  std::lock_guard lock(mu_);
  return tick_ * 10;
}

std::unique_ptr<LoopbackPair> LoopbackPair::immediate(double loss_a_to_b, double loss_b_to_a) {
  Impairments ab, ba;
  ab.loss = loss_a_to_b;
  ba.loss = loss_b_to_a;
  auto pair = std::make_unique<LoopbackPair>(ab, ba);
  pair->immediate_ = true;
  return pair;
}

void LoopbackPair::carry(int from, bool nack, std::vector<uint8_t> bytes) {
  std::unique_lock lock(mu_);
  const Impairments& imp = imp_[from];
  auto& rng = rng_[from];
  if (imp.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < imp.loss) return;
  if (immediate_) {
    // Unlocked first, because a handler that answers at once comes back into carry on this thread
    // and would deadlock.
    lock.unlock();
    ends_[1 - from]->deliver(nack, bytes);
    return;
  }
  int64_t delay = imp.delay_ticks;
  if (imp.jitter_ticks > 0) delay += std::uniform_int_distribution<int>(0, imp.jitter_ticks)(rng);
  // An item sent at tick 5 with delay 2 is due at 7. Delay 0 still waits for the next tick() call,
  // just as delay 1 does.
  queue_.push_back({tick_ + delay, order_++, 1 - from, nack, std::move(bytes)});
}

void LoopbackPair::tick() {
  std::vector<InFlight> due;
  {
    std::lock_guard lock(mu_);
    ++tick_;
    // Moves items that are not yet due to the front, so the due ones form one block at the end to
    // take out.
    auto split = std::stable_partition(queue_.begin(), queue_.end(),
                                       [&](const InFlight& f) { return f.due > tick_; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(queue_.end()));
    queue_.erase(split, queue_.end());
  }
  std::sort(due.begin(), due.end(), [](const InFlight& x, const InFlight& y) {
    return x.due != y.due ? x.due < y.due : x.order < y.order;
  });
  // Runs after the lock is released, so replies sent by handlers join the queue for a later tick,
  // not this loop.
  for (const auto& f : due) ends_[f.to]->deliver(f.nack, f.bytes);
}

}  // namespace marlune::audio
