// ONNX Runtime's time for the same encoder towers that bench_inference runs on libtorch,
// for comparison only (Orvanta never depends on it). Needs npm's onnxruntime-node, which
// ships its own native library; bench/compare_inference.sh installs it in a scratch folder.
//
//   NODE_PATH=<folder>/node_modules node bench/onnx_compare.js <model folder> [runs]
const ort = require('onnxruntime-node');

async function medianMs(session, feeds, runs) {
    await session.run(feeds);
    const times = [];
    for (let i = 0; i < runs; ++i) {
        const start = process.hrtime.bigint();
        await session.run(feeds);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
}

async function main() {
    const folder = process.argv[2];
    const runs = Number(process.argv[3] || 10);
    const pixels = new ort.Tensor('float32', new Float32Array(3 * 224 * 224).fill(0.1), [1, 3, 224, 224]);
    const ids = new BigInt64Array(77);
    const mask = new BigInt64Array(77);
    [49406n, 320n, 2368n, 49407n].forEach((id, i) => { ids[i] = id; mask[i] = 1n; });
    const textFeeds = {
        input_ids: new ort.Tensor('int64', ids, [1, 77]),
        attention_mask: new ort.Tensor('int64', mask, [1, 77]),
    };
    for (const threads of [1, 2, 4, 8]) {
        const options = { intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential',
                          graphOptimizationLevel: 'all' };
        const vision = await ort.InferenceSession.create(`${folder}/ClipVisionEncoder.onnx`, options);
        const text = await ort.InferenceSession.create(`${folder}/ClipTextEncoder.onnx`, options);
        const feeds = {};
        feeds[vision.inputNames[0]] = pixels;
        const textInputs = {};
        for (const name of text.inputNames) textInputs[name] = textFeeds[name];
        const image = await medianMs(vision, feeds, runs);
        const txt = await medianMs(text, textInputs, runs);
        console.log(`onnxruntime threads=${threads} image ${image.toFixed(1)} ms text ${txt.toFixed(1)} ms`);
    }
}

main().catch((error) => { console.error(error); process.exit(1); });
