#!/usr/bin/env bash
# A window document that cannot be created must end the program with a
# non-zero code and the QML error on standard error, not leave it running
# with an empty window. The window shows before its first tab is read, so
# the run needs a display. The failure is provoked the way a machine without the
# controls module shows it: an import path whose QtQuick.Controls has no types.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/QtQuick/Controls"
echo "module QtQuick.Controls" > "$work/QtQuick/Controls/qmldir"

QML2_IMPORT_PATH="$work" QTWEBENGINE_DISABLE_SANDBOX=1 \
  timeout 30 "$program" >"$work/out" 2>"$work/err"
code=$?
if [ "$code" -eq 124 ]; then
  echo "FAIL: the program kept running without its window"
  exit 1
fi
if [ "$code" -eq 0 ]; then
  echo "FAIL: the program ended with code 0"
  exit 1
fi
if ! grep -q "qrc:/main.qml" "$work/err"; then
  echo "FAIL: no error about qrc:/main.qml on standard error:"
  cat "$work/err"
  exit 1
fi
echo "ended with code $code and the error:"
grep "qrc:/main.qml" "$work/err"
