#!/bin/sh
# Image and text embedding on libtorch (as the inference process runs it) against ONNX
# Runtime on the same ViT-B/32-sized towers with the same random weights, side by side in
# one run, at 1, 2, 4 and 8 threads, with OpenMP threads spinning (the default) and
# sleeping after a short spin (what orvanta-inference asks for). libtorch's "text" is the padded four-token
# text the program sends, which the helper runs without its padding; "77 tokens unpadded"
# is the tower's full length. ONNX Runtime always runs all 77 positions.
#
#   sh bench/compare_inference.sh [build folder] [runs]
set -e
build=${1:-build}
runs=${2:-10}
work=$(mktemp -d /tmp/orvanta-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "$0")/../tools/make_test_models.py" --bench "$work" --onnx >/dev/null 2>&1
(cd "$work" && npm install --silent --no-audit --no-fund --ignore-scripts onnxruntime-node >/dev/null)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
OMP_WAIT_POLICY=ACTIVE "$build/bin/bench_inference" "$work/models" "$runs"
OMP_WAIT_POLICY=PASSIVE GOMP_SPINCOUNT=5000 "$build/bin/bench_inference" "$work/models" "$runs"
NODE_PATH="$work/node_modules" node "$(dirname "$0")/onnx_compare.js" "$work/models" "$runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
