// read_file round trips through the official MCP SDK client: zephrilon-mcp (probe and call over
// the bridge, the app, the rclone service, back) beside the reference filesystem server reading
// the same file from the same local folder. Run by mcp-vs-filesystem.sh, which prepares both.
//
//   node mcp-read.mjs <zephrilon-mcp> <reference server script> <folder> <rc url> <rc user>
//        <remote> <rounds>
//
// The rc password comes in the environment (BENCH_RC_PASSWORD), never on the command line, and
// BENCH_MODULES names the folder whose node_modules hold the SDK (tests/mcp).

import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";

const require = createRequire(process.env.BENCH_MODULES + "/");
const { Client } = await import(require.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(
    require.resolve("@modelcontextprotocol/sdk/client/stdio.js"));

const [ours, reference, folder, rcURL, rcUser, remote, roundsText] = process.argv.slice(2);
const rcPassword = process.env.BENCH_RC_PASSWORD;
const rounds = Number(roundsText);
const options = { timeout: 120000 };

async function connect(command, args) {
    const client = new Client({ name: "zephrilon-bench", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command, args, stderr: "inherit" }));
    return client;
}

async function timed(action) {
    const start = performance.now();
    const result = await action();
    return [performance.now() - start, result];
}

function check(result, expected) {
    if (result.isError || result.content[0].text.indexOf(expected) < 0) {
        throw new Error(`unexpected reply: ${result.content[0].text.slice(0, 200)}`);
    }
}

function summary(times) {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
    return { median: at(0.5), p95: at(0.95), n: sorted.length };
}

const smallText = "A small text file read by both servers.\n";
const oursRead = (path, max) => ({
    name: "read_file",
    arguments: { drive: "Bench", path, ...(max ? { max_bytes: max } : {}) },
});
const referenceRead = (path) => ({
    name: "read_text_file", arguments: { path: `${folder}/${path}` },
});

// The first call finds no app running: launch, endpoint file, probe, call.
const [connectOurs, zephrilon] = await timed(() => connect(ours, []));
const [coldCall, cold] = await timed(() => zephrilon.callTool(oursRead("small.txt"), undefined,
                                                              options));
check(cold, "small text file");
const filesystem = await connect("node", [reference, folder]);

const authorization = "Basic " + Buffer.from(`${rcUser}:${rcPassword}`).toString("base64");
const floorGet = async () => {
    const reply = await fetch(`${rcURL}/[${remote}]/small.txt`, {
        headers: { authorization },
    });
    const text = await reply.text();
    if (text !== smallText) {
        throw new Error(`rclone answered ${reply.status}`);
    }
};

const warmUp = 20;
const times = { ours: [], reference: [], floor: [] };
for (let round = -warmUp; round < rounds; ++round) {
    const steps = [
        ["ours", async () => check(await zephrilon.callTool(oursRead("small.txt"), undefined,
                                                            options), "small text file")],
        ["reference", async () => check(await filesystem.callTool(referenceRead("small.txt"),
                                                                  undefined, options),
                                        "small text file")],
        ["floor", floorGet],
    ];
    // Alternate which side goes first.
    if (round % 2 !== 0) {
        steps.reverse();
    }
    for (const [side, action] of steps) {
        const [ms] = await timed(action);
        if (round >= 0) {
            times[side].push(ms);
        }
    }
}

const bigSize = 3 * 1024 * 1024;
// The same 3 MiB through the SDK from the reference server, and from a server that answers at
// once with a prepared text of that size: what the client's own handling of a reply that size
// costs, whichever server sends it. The three alternate, after one warm-up read each.
const prepared = await connect("node", [new URL("mcp-prepared-reply.mjs", import.meta.url).pathname,
                                        String(bigSize)]);
const bigRounds = 15;
const bigTimes = { ours: [], reference: [], prepared: [] };
const bigSteps = [
    ["ours", () => zephrilon.callTool(oursRead("big.txt", 2 * bigSize), undefined, options)],
    ["reference", () => filesystem.callTool(referenceRead("big.txt"), undefined, options)],
    ["prepared", () => prepared.callTool({ name: "read", arguments: {} }, undefined, options)],
];
for (let round = -1; round < bigRounds; ++round) {
    // Each side goes first in turn.
    const order = bigSteps.map((_, index) => bigSteps[(index + round + 1) % bigSteps.length]);
    for (const [side, action] of order) {
        const [ms, result] = await timed(action);
        check(result, "abcdefgh");
        if (round >= 0) {
            bigTimes[side].push(ms);
        }
    }
}
await prepared.close();
const bigMedian = summary(bigTimes.ours).median;
const referenceBigMedian = summary(bigTimes.reference).median;
const preparedBigMedian = summary(bigTimes.prepared).median;

// Where the time goes: a "drive_status" call (the probe's own work, twice) and the same 3 MiB
// read sent by hand to a second zephrilon-mcp, its reply line timed without the SDK.
const status = [];
for (let round = 0; round < 50; ++round) {
    const [ms] = await timed(() => zephrilon.callTool({ name: "drive_status", arguments: {} },
                                                      undefined, options));
    status.push(ms);
}
const raw = spawn(ours, [], { stdio: ["pipe", "pipe", "inherit"] });
// One reply at a time: the pieces are kept until one ends with the reply's line feed.
let pieces = [];
let waiting = null;
raw.stdout.on("data", (chunk) => {
    pieces.push(chunk);
    if (chunk[chunk.length - 1] === 0x0a && waiting) {
        const line = Buffer.concat(pieces).toString("utf8");
        pieces = [];
        waiting(line);
    }
});
const rawCall = (id) => new Promise((resolve) => {
    waiting = resolve;
    raw.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call",
                                     params: oursRead("big.txt", 2 * bigSize) }) + "\n");
});
const rawBig = [];
for (let round = 0; round < 15; ++round) {
    const [ms, line] = await timed(() => rawCall(round));
    if (line.indexOf("abcdefgh") < 0) {
        throw new Error(`unexpected raw reply: ${line.slice(0, 200)}`);
    }
    rawBig.push(ms);
}
raw.stdin.end();

await zephrilon.close();
await filesystem.close();

const out = {
    rounds,
    ours: summary(times.ours),
    reference: summary(times.reference),
    rcloneGet: summary(times.floor),
    ratio: summary(times.ours).median / summary(times.reference).median,
    bigRead: { ms: bigMedian, mbPerSecond: bigSize / 1e6 / (bigMedian / 1000) },
    bigReadWithoutSdk: { ms: summary(rawBig).median },
    bigReadReference: {
        ms: referenceBigMedian, mbPerSecond: bigSize / 1e6 / (referenceBigMedian / 1000),
    },
    bigReadPrepared: {
        ms: preparedBigMedian, mbPerSecond: bigSize / 1e6 / (preparedBigMedian / 1000),
    },
    driveStatus: summary(status),
    coldStart: { connectMs: connectOurs, firstCallMs: coldCall },
};
process.stdout.write(JSON.stringify(out, null, 2) + "\n");
