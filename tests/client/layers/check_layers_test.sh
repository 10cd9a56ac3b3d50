#!/usr/bin/env bash
# scripts/check-layers over small client trees: each case is one file with one
# include, and whether the check must pass or fail on it.
set -uo pipefail
check="$1/scripts/check-layers"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# case FILE INCLUDE EXPECT(pass|fail) [EXISTING...]: EXISTING files are created first.
case_() {
  local file=$1 include=$2 expect=$3
  shift 3
  local tree="$tmp/tree"
  rm -rf "$tree"
  mkdir -p "$tree/client/$(dirname "$file")"
  for existing in "$@"; do
    mkdir -p "$tree/client/$(dirname "$existing")"
    : >"$tree/client/$existing"
  done
  printf '#pragma once\n\n#include <QString>\n%s\n' "$include" >"$tree/client/$file"
  local output rc
  output=$("$check" "$tree" 2>&1)
  rc=$?
  if [ "$expect" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $file with $include should pass; got: $output"
    failures=$((failures + 1))
  elif [ "$expect" = fail ]; then
    # The message names the file, the line and the rule.
    if [ $rc -eq 0 ] || ! grep -q "client/$file:4: includes" <<<"$output" ||
      ! grep -q "may include only" <<<"$output"; then
      echo "FAIL: $file with $include should fail naming client/$file:4 and the rule; got rc $rc: $output"
      failures=$((failures + 1))
    fi
  fi
}

case_ core/state/a.h '#include "features/auth/state/auth_state.h"' fail
case_ core/state/a.h '#include <features/auth/auth.h>' fail
case_ core/state/a.cpp '#include "shared/router/router.h"' fail
case_ core/utils/a.h '#include "app/startup/startup.h"' fail
case_ core/state/a.cpp '#include "../../features/auth/state/auth_state.h"' fail
case_ shared/router/a.h '#include "features/auth/state/auth_providers.h"' fail
case_ shared/widgets/a.cpp '#  include "app/router/router_provider.h"' fail
case_ features/auth/a.cpp '#include "app/startup/startup.h"' fail
case_ core/state/a.cpp '#include "core/state/notifier.h"' pass
case_ core/state/a.cpp '#include "notifier.h"' pass core/state/notifier.h
case_ core/state/a.cpp '#include "marlune/auth.pb.h"' pass
case_ shared/router/a.cpp '#include "core/state/provider.h"' pass
case_ features/auth/a.cpp '#include "features/crypto/x.h"' pass
case_ features/auth/a.cpp '#include "shared/widgets/x.h"' pass
case_ features/auth/a.cpp '#include "../crypto/x.h"' pass
case_ app/startup/a.cpp '#include "features/auth/state/auth_providers.h"' pass
case_ app/main.cpp '#include "app/startup/startup.h"' pass
case_ qml/a.cpp '#include "app/startup/startup.h"' pass
case_ core/state/a.cpp '// #include "features/auth/x.h" is a comment' pass

# The repository itself keeps its layers.
if ! output=$("$check" "$1" 2>&1); then
  echo "FAIL: the repository has includes that point up: $output"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "check-layers: all cases hold"
exit $((failures > 0))
