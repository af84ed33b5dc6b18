// Drives zephrilon-mcp through the official MCP SDK client, as an assistant host would: the
// server is started by StdioClientTransport with the transport's default environment (HOME,
// LOGNAME, PATH, SHELL, TERM and USER only), and the server's wait for a call's answer
// (ZEPHRILON_MCP_CALL_MILLISECONDS) when the test sets one.
//
//   node client.mjs <zephrilon-mcp> < plan.json
//
// The plan, read from standard input, is a JSON array of steps, run in order: {"op":"list"}, {"op":"ping"} or
// {"op":"call","name":…,"arguments":…}; a call may give its arguments as JSON text instead
// ("argumentsJson"), for strings JSON can carry and a plan cannot (half a surrogate pair). Prints
// one JSON report: what the client asked and got in the handshake, then one entry per step (a
// step that throws gives the error's text and code). The test programs beside this script check
// it.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import {
    StdioClientTransport, getDefaultEnvironment,
} from "@modelcontextprotocol/sdk/client/stdio.js";

const program = process.argv[2];
let planText = "";
for await (const chunk of process.stdin) {
    planText += chunk;
}
const plan = JSON.parse(planText);

// Passes every message through, keeping the handshake for the report.
class RecordingTransport {
    constructor(inner) {
        this.inner = inner;
        this.handshake = {};
        inner.onmessage = (message) => {
            if (message.id === this.initializeId && "result" in message) {
                this.handshake.answered = message.result;
            }
            this.onmessage?.(message);
        };
        inner.onclose = () => this.onclose?.();
        inner.onerror = (error) => this.onerror?.(error);
    }
    start() {
        return this.inner.start();
    }
    send(message, options) {
        if (message.method === "initialize") {
            this.initializeId = message.id;
            this.handshake.requested = message.params.protocolVersion;
        }
        return this.inner.send(message, options);
    }
    close() {
        return this.inner.close();
    }
}

const environment = getDefaultEnvironment();
const callWait = "ZEPHRILON_MCP_CALL_MILLISECONDS";
if (process.env[callWait] !== undefined) {
    environment[callWait] = process.env[callWait];
}
const transport = new RecordingTransport(new StdioClientTransport(
    { command: program, args: [], env: environment, stderr: "inherit" }));
const client = new Client({ name: "zephrilon-tests", version: "1.0.0" });
await client.connect(transport);

// Long enough for a start of the app (20 s) followed by a call that times out (30 s).
const options = { timeout: 180000 };
const steps = [];
for (const step of plan) {
    try {
        if (step.op === "list") {
            steps.push({ tools: (await client.listTools(undefined, options)).tools });
        } else if (step.op === "ping") {
            steps.push({ ping: await client.ping(options) });
        } else if (step.op === "call") {
            const callArguments = step.argumentsJson !== undefined
                ? JSON.parse(step.argumentsJson) : (step.arguments ?? {});
            const result = await client.callTool(
                { name: step.name, arguments: callArguments }, undefined, options);
            steps.push({ isError: result.isError === true, content: result.content });
        } else {
            steps.push({ thrown: `unknown step ${step.op}` });
        }
    } catch (error) {
        steps.push({ thrown: String(error), code: error.code ?? null });
    }
}
await client.close();
process.stdout.write(JSON.stringify({
    handshake: transport.handshake,
    serverVersion: client.getServerVersion(),
    steps,
}));
