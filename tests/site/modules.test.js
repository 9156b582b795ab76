// The client's modules import one another in one direction only: a cycle makes the order in
// which they start depend on which one a page loads first, and a module can then meet another's
// bindings before they exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness.js';

const ASSETS = join(ROOT, 'site', 'assets');

/** @param {string} file @returns {string[]} the local modules `file` imports */
function importsOf(file) {
  const text = readFileSync(join(ASSETS, file), 'utf8');
  return [...text.matchAll(/^\s*import\s[^;]*?from\s+'\.\/([\w.-]+\.js)'/gms)].map((m) => m[1]);
}

test('the client modules have no import cycle', () => {
  const files = readdirSync(ASSETS).filter((f) => f.endsWith('.js'));
  /** @type {Map<string, string[]>} */
  const graph = new Map(files.map((f) => [f, importsOf(f)]));
  assert.ok((graph.get('tasks.js') ?? []).length > 0, 'the import pattern reads nothing');
  /** @type {Map<string, 'open' | 'done'>} */
  const seen = new Map();
  /** @param {string} f @param {string[]} trail @returns {string[] | null} */
  const cycleFrom = (f, trail) => {
    if (seen.get(f) === 'done') return null;
    if (seen.get(f) === 'open') return [...trail.slice(trail.indexOf(f)), f];
    seen.set(f, 'open');
    for (const next of graph.get(f) ?? []) {
      const found = cycleFrom(next, [...trail, f]);
      if (found) return found;
    }
    seen.set(f, 'done');
    return null;
  };
  for (const f of files) {
    const cycle = cycleFrom(f, []);
    assert.equal(cycle, null, `import cycle: ${cycle?.join(' → ')}`);
  }
});
