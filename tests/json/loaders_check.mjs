// Reads the JSON Lines the way their users' tools read them.
//
// The program writes --json for the shipped example (with and without the
// example database) and for the trace of every golden case, into one file.
// Then:
//   - ajv compiles docs/deadlock.schema.json in strict mode (JSON Schema
//     2020-12, with ajv-formats for "date-time"), and every line validates;
//   - DuckDB's read_json loads all the lines, deadlocks and summaries, into
//     one table: the summary's counts come as numbers under their own
//     names, each deadlock's transactions unnest as docs/JSON.md shows, the
//     transactions add up to the summaries' totals, and every deadlock's
//     shape_key is one the summaries list.
//
// ajv, ajv-formats and DuckDB's Node.js client are installed from the npm
// registry into TOOLS_DIR (a folder of the build), at the versions below.
//
// Usage: node loaders_check.mjs PROGRAM SOURCE_DIR TOOLS_DIR
// Exits 77 (skipped) when npm is not installed.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

const PACKAGES = {
  "ajv": "8.17.1",
  "ajv-formats": "3.0.1",
  "@duckdb/node-api": "1.5.6-r.1",
};

const [program, source, tools] = process.argv.slice(2).map((a) => path.resolve(a));
const failures = [];
const checks = [];

function check(name, fn) {
  checks.push(name);
  try {
    fn();
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
  }
}

async function checkAsync(name, fn) {
  checks.push(name);
  try {
    await fn();
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
  }
}

function installedVersion(name) {
  try {
    const file = path.join(tools, "node_modules", name, "package.json");
    return JSON.parse(fs.readFileSync(file, "utf8")).version;
  } catch {
    return null;
  }
}

function installTools() {
  if (Object.entries(PACKAGES).every(([n, v]) => installedVersion(n) === v)) return;
  if (spawnSync("npm", ["--version"], { stdio: "ignore" }).status !== 0) {
    console.log("npm is not installed: skipped");
    process.exit(77);
  }
  fs.mkdirSync(tools, { recursive: true });
  execFileSync("npm", ["install", "--prefix", tools, "--no-save", "--no-package-lock",
                       "--no-audit", "--no-fund", "--loglevel=error",
                       ...Object.entries(PACKAGES).map(([n, v]) => `${n}@${v}`)],
               { stdio: ["ignore", "inherit", "inherit"], cwd: tools });
}

// The traces: the example twice, and every golden case's trace.
function traces() {
  const list = [
    { name: "example", trace: path.join(source, "examples/example.trc"), db: "/N" },
    { name: "example with its database", trace: path.join(source, "examples/example.trc"),
      db: "EXAMPLE" },
  ];
  const cases = path.join(source, "tests/e2e/cases");
  for (const name of fs.readdirSync(cases).sort()) {
    for (const file of ["trace.trc", "trace.trc.gz"]) {
      const trace = path.join(cases, name, file);
      if (fs.existsSync(trace)) list.push({ name, trace, db: "/N" });
    }
  }
  return list;
}

// Runs each trace with --json; returns the lines of all of them.
function jsonLines(work) {
  const lines = [];
  for (const t of traces()) {
    const dir = fs.mkdtempSync(path.join(work, "run-"));
    const trace = path.join(dir, path.basename(t.trace));
    fs.copyFileSync(t.trace, trace);
    spawnSync(program, ["--json=out.jsonl", path.basename(trace), "report.txt", t.db],
              { cwd: dir, stdio: "ignore", timeout: 120000,
                env: { TZ: "UTC0", PATH: "/usr/bin:/bin" } });
    const out = path.join(dir, "out.jsonl");
    if (!fs.existsSync(out)) throw new Error(`${t.name}: no JSON Lines written`);
    for (const line of fs.readFileSync(out, "utf8").split("\n")) {
      if (line !== "") lines.push({ run: t.name, line });
    }
  }
  return lines;
}

async function main() {
  installTools();
  const require = createRequire(path.join(tools, "node_modules") + "/");
  const Ajv2020 = require("ajv/dist/2020").default;
  const addFormats = require("ajv-formats").default;
  const { DuckDBInstance } = require("@duckdb/node-api");

  const work = fs.mkdtempSync(path.join(os.tmpdir(), "vornkape-loaders-"));
  try {
    let lines = [];
    check("the runs", () => { lines = jsonLines(work); });
    const schema = JSON.parse(
      fs.readFileSync(path.join(source, "docs/deadlock.schema.json"), "utf8"));

    check("ajv in strict mode", () => {
      // A schema with the fault strict mode exists for must be refused, or
      // the check below proves nothing.
      const probe = new Ajv2020({ strict: true });
      let refused = false;
      try {
        probe.compile({ allOf: [{ type: "string" }, { maxLength: 1 }] });
      } catch {
        refused = true;
      }
      if (!refused) throw new Error("strict mode let a loose schema through");
      const ajv = new Ajv2020({ strict: true, allErrors: true });
      addFormats(ajv);
      const validate = ajv.compile(schema);
      for (const { run, line } of lines) {
        if (!validate(JSON.parse(line))) {
          const first = validate.errors[0];
          throw new Error(`${run}: ${first.instancePath} ${first.message}: ${line.slice(0, 200)}`);
        }
      }
    });

    await checkAsync("DuckDB read_json", async () => {
      const file = path.join(work, "all.jsonl");
      fs.writeFileSync(file, lines.map((l) => l.line).join("\n") + "\n");
      const instance = await DuckDBInstance.create(":memory:");
      const db = await instance.connect();
      const rows = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJS();
      await db.run(`CREATE TABLE lines AS SELECT * FROM read_json('${file}')`);

      const kinds = await rows("SELECT kind, count(*) AS n FROM lines GROUP BY kind");
      const counted = Object.fromEntries(kinds.map((r) => [r.kind, Number(r.n)]));
      const want = { deadlock: 0, summary: 0 };
      for (const { line } of lines) ++want[JSON.parse(line).kind];
      if (counted.deadlock !== want.deadlock || counted.summary !== want.summary) {
        throw new Error(`one table of ${JSON.stringify(counted)}, not ${JSON.stringify(want)}`);
      }
      const types = await rows(
        "SELECT typeof(deadlocks_refused) AS r, typeof(transactions_total) AS t, " +
        "typeof(shape_key) AS k FROM lines LIMIT 1");
      if (types[0].r !== "BIGINT" || types[0].t !== "BIGINT" || types[0].k !== "VARCHAR") {
        throw new Error(`columns typed ${JSON.stringify(types[0])}`);
      }
      // The query of docs/JSON.md: a deadlock's transactions, typed.
      const parties = await rows(
        "SELECT count(*) AS n, count(DISTINCT t.pid) AS pids FROM lines d, " +
        "unnest(from_json(d.transactions, '[{\"pid\": \"SMALLINT\", \"victim\": \"BOOLEAN\"}]')) " +
        "AS u(t) WHERE d.kind = 'deadlock'");
      const totals = await rows(
        "SELECT sum(transactions_total) AS n FROM lines WHERE kind = 'summary'");
      if (Number(parties[0].n) !== Number(totals[0].n) || Number(parties[0].n) === 0) {
        throw new Error(`${parties[0].n} transactions unnested, the summaries count ` +
                        `${totals[0].n}`);
      }
      const unlisted = await rows(
        "SELECT count(*) AS n FROM lines WHERE kind = 'deadlock' AND NOT refused::BOOLEAN " +
        "AND shape_key NOT IN (SELECT s.shape_key FROM lines, unnest(shapes) AS u(s) " +
        "WHERE kind = 'summary')");
      if (Number(unlisted[0].n) !== 0) {
        throw new Error(`${unlisted[0].n} deadlocks have a shape_key no summary lists`);
      }
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  for (const f of failures) console.log(f);
  const failed = checks.filter((c) => failures.some((f) => f.startsWith(c))).length;
  console.log(`${checks.length - failed} passed, ${failed} failed`);
  return failures.length ? 1 : 0;
}

process.exit(await main());
