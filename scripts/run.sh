#!/bin/sh
# Builds the two programs and starts Tunewisp from its program folder (build/bin). On the first start
# the folder has no "default.set": Tunewisp hands over to its set-up wizard, Knobwarden, which
# writes it and starts Tunewisp again at its end.
#
# Only the programs are built, with what they pull in (the card's panel and the data files beside
# them), not the tests and benchmarks. The folder is configured with the test command's options, so
# that scripts/test.sh later builds only the rest there.
set -eu
cd "$(dirname "$0")/.."
TW_TARGETS="Tunewisp Knobwarden" scripts/build.sh build -DTW_WERROR=ON
exec build/bin/Tunewisp
