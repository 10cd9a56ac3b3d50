// An in-process stand-in for the voice server, for the media path's tests:
// datagrams go at once to the members subscribed to the sender, keyframe
// requests to the member they name; a filter can drop datagrams.
#pragma once

#include "marlune/video_media.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace marlune::video::testing {

class Loopback {
 public:
  class Link;

  // Attaches a path as the given user; returns the link (its window can be set).
  std::shared_ptr<Link> join(const std::string& userId, VideoMediaPath& path);
  void subscribe(const std::string& receiver, std::set<std::string> senders);
  // Sends a keyframe request to `sender` as if `from` had asked for one.
  void relayKeyframeRequest(const std::string& from, const std::string& sender);
  // Called for every datagram with the sender and its number since the start;
  // false drops it.
  void setFilter(std::function<bool(const std::string& from, std::size_t n)> filter);

  class Link final : public MediaLink {
   public:
    Link(Loopback& loop, std::string userId) : loop_(loop), userId_(std::move(userId)) {}
    bool sendDatagram(std::span<const std::uint8_t> d) override;
    bool sendControl(const transport::ControlMessage& m) override;
    std::size_t maxDatagramPayload() const override { return 1200; }
    std::optional<NetworkWindow> window() const override {
      std::lock_guard lock(mutex_);
      return window_;
    }
    void setWindow(std::optional<NetworkWindow> w) {
      std::lock_guard lock(mutex_);
      window_ = w;
    }
    std::vector<transport::ControlMessage> controlsSent() const {
      std::lock_guard lock(mutex_);
      return controls_;
    }

   private:
    Loopback& loop_;
    std::string userId_;
    mutable std::mutex mutex_;
    std::optional<NetworkWindow> window_;
    std::vector<transport::ControlMessage> controls_;
  };

 private:
  struct Member {
    VideoMediaPath* path = nullptr;
    std::set<std::string> subscriptions;
  };
  std::mutex mutex_;
  std::map<std::string, Member> members_;
  std::function<bool(const std::string&, std::size_t)> filter_;
  std::size_t sent_ = 0;
};

inline std::shared_ptr<Loopback::Link> Loopback::join(const std::string& userId,
                                                      VideoMediaPath& path) {
  {
    std::lock_guard lock(mutex_);
    members_[userId].path = &path;
  }
  auto link = std::make_shared<Link>(*this, userId);
  path.attach(link, userId);
  return link;
}

inline void Loopback::subscribe(const std::string& receiver, std::set<std::string> senders) {
  std::lock_guard lock(mutex_);
  members_[receiver].subscriptions = std::move(senders);
}

inline void Loopback::relayKeyframeRequest(const std::string& from, const std::string& sender) {
  VideoMediaPath* target = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = members_.find(sender);
    if (it != members_.end()) target = it->second.path;
  }
  if (target) {
    target->onControl({transport::ControlMessage::Kind::KeyframeRequest, from, {}});
  }
}

inline void Loopback::setFilter(std::function<bool(const std::string&, std::size_t)> filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

inline bool Loopback::Link::sendDatagram(std::span<const std::uint8_t> d) {
  std::vector<VideoMediaPath*> to;
  {
    std::lock_guard lock(loop_.mutex_);
    const std::size_t n = loop_.sent_++;
    if (loop_.filter_ && !loop_.filter_(userId_, n)) return true;  // lost on the way
    for (auto& [user, m] : loop_.members_) {
      if (user != userId_ && m.subscriptions.count(userId_)) to.push_back(m.path);
    }
  }
  for (auto* p : to) p->onDatagram(d);
  return true;
}

inline bool Loopback::Link::sendControl(const transport::ControlMessage& m) {
  {
    std::lock_guard lock(mutex_);
    controls_.push_back(m);
  }
  if (m.kind == transport::ControlMessage::Kind::KeyframeRequest) {
    loop_.relayKeyframeRequest(userId_, m.userId);
  }
  return true;
}

}  // namespace marlune::video::testing
