// A participant's stored volume reaches the engine when they enter the roster
// of a connected session: everyone on connecting, each newcomer after, nobody
// while disconnected, nobody twice for one stay.
#include "features/voice/state/stored_user_volumes.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace marlune::voice {
namespace {

TEST(StoredUserVolumes, WhoIsDueOnAChange) {
  struct Case {
    bool wasConnected, connected;
    QStringList before, after, due;
  };
  const Case cases[] = {
      {false, false, {}, {"a", "b"}, {}},
      {false, true, {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {true, true, {"a"}, {"a", "b", "c"}, {"b", "c"}},
      {true, true, {"a", "b"}, {"b"}, {}},
      {true, false, {"a"}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usersEnteringConnectedRoster(c.wasConnected, c.connected, c.before, c.after), c.due)
        << c.after.join(",").toStdString();
  }
}

TEST(StoredUserVolumes, StoredValuesAreAppliedAsParticipantsEnterAConnectedSession) {
  const std::map<QString, double> stored = {{"quiet", 0.0}, {"loud", 3.5}, {"half", 0.5}};
  std::vector<std::pair<QString, double>> applied;
  StoredUserVolumes volumes(
      [&](const QString& id) -> std::optional<double> {
        auto it = stored.find(id);
        return it == stored.end() ? std::nullopt : std::optional(it->second);
      },
      [&](const QString& id, double v) { applied.emplace_back(id, v); });

  // The roster of a session still connecting: nothing yet.
  volumes.rosterChanged({"quiet", "never-set"});
  EXPECT_TRUE(applied.empty());
  volumes.sessionChanged(true);
  EXPECT_EQ(applied, (std::vector<std::pair<QString, double>>{{"quiet", 0.0}}));

  // Newcomers while connected; a stored value beyond the range is clamped.
  volumes.rosterChanged({"quiet", "never-set", "loud", "half"});
  EXPECT_EQ(applied, (std::vector<std::pair<QString, double>>{
                         {"quiet", 0.0}, {"loud", 2.0}, {"half", 0.5}}));

  // The next session applies them again.
  volumes.sessionChanged(false);
  volumes.rosterChanged({});
  volumes.rosterChanged({"half"});
  EXPECT_EQ(applied.size(), 3u);
  volumes.sessionChanged(true);
  EXPECT_EQ(applied.back(), (std::pair<QString, double>{"half", 0.5}));
  EXPECT_EQ(applied.size(), 4u);
}

}  // namespace
}  // namespace marlune::voice
