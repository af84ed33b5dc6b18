// transfer_file moves of one small file between two drives through the official MCP SDK client,
// idle and while ten more assistants move files of their own, beside `rclone moveto`. Run by
// mcp-transfer.sh, which prepares the drives "A" and "B" over the folders <work>/a and <work>/b.
//
//   node mcp-transfer.mjs <zephrilon-mcp> <work folder> <bytes> <rounds>
//
// BENCH_MODULES names the folder whose node_modules hold the SDK (tests/mcp); RCLONE_CONFIG the
// configuration `rclone moveto` uses.

import { createRequire } from "node:module";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { promisify } from "node:util";
import { performance } from "node:perf_hooks";

const require = createRequire(process.env.BENCH_MODULES + "/");
const { Client } = await import(require.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(
    require.resolve("@modelcontextprotocol/sdk/client/stdio.js"));

const [program, work, bytesText, roundsText] = process.argv.slice(2);
const bytes = Number(bytesText);
const rounds = Number(roundsText);
const options = { timeout: 300000 };

async function connect() {
    const client = new Client({ name: "zephrilon-bench", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: program, args: [], stderr: "inherit" }));
    return client;
}

async function call(client, name, args) {
    const result = await client.callTool({ name, arguments: args }, undefined, options);
    if (result.isError) {
        throw new Error(`${name}: ${result.content[0].text.slice(0, 300)}`);
    }
    return result;
}

const move = (client, from, path, to, folder) => call(client, "transfer_file",
    { from_drive: from, path, to_drive: to, to_folder: folder, move: true });

function summary(times) {
    const sorted = [...times].sort((a, b) => a - b);
    const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2]
        : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
    return `median ${median.toFixed(1)} ms, slowest ${sorted[sorted.length - 1].toFixed(1)} ms ` +
        `(n ${sorted.length})`;
}

const measuring = await connect();
// The files are catalogued by their folder's listing, as a crawl would have them.
await call(measuring, "list_directory", { drive: "A", path: "files" });
for (let assistant = 0; assistant < 10; ++assistant) {
    await call(measuring, "list_directory", { drive: "A", path: `load/${assistant}` });
}

let next = 0;
async function measuredMoves(count) {
    const times = [];
    for (let round = 0; round < count; ++round) {
        const start = performance.now();
        await move(measuring, "A", `files/file-${next++}.bin`, "B", "moved");
        times.push(performance.now() - start);
    }
    return times;
}

await measuredMoves(3);  // warm-up
const idle = await measuredMoves(Math.floor(rounds / 2));

// Ten assistants, each moving its own files one after another until told to stop.
let loading = true;
const loaders = [];
let loadMoves = 0;
for (let assistant = 0; assistant < 10; ++assistant) {
    const client = await connect();
    loaders.push((async () => {
        for (let index = 0; loading && index < 200; ++index) {
            await move(client, "A", `load/${assistant}/load-${index}.bin`, "B", `load/${assistant}`);
            ++loadMoves;
        }
        await client.close();
    })());
}
// Once every loader has made its first move.
while (loadMoves < 10) {
    await new Promise((resolve) => setTimeout(resolve, 50));
}
const loaded = await measuredMoves(rounds - Math.floor(rounds / 2));
loading = false;
await Promise.all(loaders);

// `rclone moveto` of a file of the same size between the same two folders.
const run = promisify(execFile);
const cli = [];
for (let round = -2; round < rounds; ++round) {
    writeFileSync(`${work}/a/cli-${round}.bin`, randomBytes(bytes));
    const start = performance.now();
    await run("rclone", ["moveto", `a:cli-${round}.bin`, `b:cli/cli-${round}.bin`]);
    if (round >= 0) {
        cli.push(performance.now() - start);
    }
}
await measuring.close();

console.log(`transfer_file move, idle:                ${summary(idle)}`);
console.log(`transfer_file move, 10 assistants moving: ${summary(loaded)} ` +
    `(${loadMoves} moves of theirs meanwhile)`);
console.log(`rclone moveto:                            ${summary(cli)}`);
