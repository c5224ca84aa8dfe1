#!/bin/sh
# Runs a Windows program under Wine, quietly: the emulator CTest and CMake use
# for the cross build. Wine's own messages are off (WINEDEBUG=-all), and a
# frozen clock (libfaketime) must not stop Wine's monotonic clock, or Wine
# hangs. The Wine prefix is $WINEPREFIX, by default Wine's own (~/.wine); its
# first use creates it, which takes a few seconds.
# Usage: wine-run.sh program.exe [argument...]
WINEDEBUG=-all
FAKETIME_DONT_FAKE_MONOTONIC=1
export WINEDEBUG FAKETIME_DONT_FAKE_MONOTONIC
# The Wine server and Wine's own background processes outlive the program by
# a few seconds, holding on to the output of the program that started them.
# Started here, away from the program's output, they do not keep a caller
# that reads it (CTest) waiting; when they run already, this takes 0.1 s.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
wine wineboot.exe </dev/null >/dev/null 2>&1 || true
exec wine "$@"
