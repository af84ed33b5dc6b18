// An MCP server over standard input and output that answers every tool call at once with the
// same prepared text of a given size, and does nothing else: what a reply of that size costs the
// SDK client alone, the ceiling of any server's read through it. Started by mcp-read.mjs.
//
//   node mcp-prepared-reply.mjs <bytes>

import readline from "node:readline";

const text = "abcdefgh".repeat(Math.ceil(Number(process.argv[2]) / 8)).slice(0, Number(process.argv[2]));
const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (message.id === undefined) {
        return;  // a notification
    }
    let result;
    if (message.method === "initialize") {
        result = {
            protocolVersion: message.params.protocolVersion,
            capabilities: { tools: {} },
            serverInfo: { name: "prepared-reply", version: "1.0.0" },
        };
    } else if (message.method === "tools/list") {
        result = { tools: [] };
    } else {
        result = { content: [{ type: "text", text }] };
    }
    process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: message.id, result }) + "\n");
});
