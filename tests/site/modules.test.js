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

/** Every local module `file` needs before it runs, itself included, in the order first met. @param {string} file */
function closureOf(file, seen = new Set()) {
  if (seen.has(file)) return seen;
  seen.add(file);
  for (const next of importsOf(file)) closureOf(next, seen);
  return seen;
}

test('the game page preloads what its first module and the game need, the login form\'s part first', () => {
  const html = readFileSync(join(ROOT, 'site', 'index.html'), 'utf8');
  const entry = /<script type="module" src="\/assets\/([\w.-]+\.js)"><\/script>/.exec(html)?.[1];
  assert.equal(entry, 'start.js');
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/assets\/([\w.-]+\.js)">/g)].map((m) => m[1]);
  const login = [...closureOf(entry)].filter((f) => f !== entry);
  // The game comes by a dynamic import: not in the static closure of the first module.
  const game = [...closureOf('game.js', new Set(closureOf(entry)))].filter((f) => !login.includes(f) && f !== entry);
  assert.ok(game.includes('game.js') && game.includes('terrain.js'), 'the import pattern reads nothing');
  // A module left out costs a round trip per import level on a slow link; a stale name, a request for nothing.
  assert.deepEqual([...preloaded].sort(), [...login, ...game].sort());
  assert.deepEqual(preloaded.slice(0, login.length).sort(), [...login].sort(), 'the login form\'s modules come first');
});
