#!/usr/bin/env bash
# Checks that the stub's layers only reach down: a file may include its own folder and the
# folders below it (support <- package <- engine, environment <- app <- ui), and the authoring
# tool only package/ and support/ of the stub's code.
# Usage: check_layers.sh SOURCE_DIR
set -u
cd "$1" || exit 1
declare -A below=(
  [support]="support"
  [package]="support package"
  [engine]="support package engine"
  [environment]="support package environment"
  [app]="support package engine environment app"
  [ui]="support package engine environment app ui"
  [authoring]="support package authoring"
)
failed=0
for layer in "${!below[@]}"; do
  while IFS=: read -r file _ include; do
    folder=${include#*\"}
    folder=${folder%%/*}
    case " ${below[$layer]} " in
      *" $folder "*) ;;
      *) echo "FAIL: $file includes $folder/, which is not below $layer/"; failed=1 ;;
    esac
  done < <(grep -rn --include='*.cpp' --include='*.h' '^#include "' "$layer")
done
[ $failed = 0 ] || exit 1
echo "layers ok"
echo "1 passed, 0 failed"
