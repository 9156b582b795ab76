// The client's modules import one another in one direction only: a cycle makes the order in
// which they start depend on which one a page loads first, and a module can then meet another's
// bindings before they exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, SITE } from './harness.js';

const ASSETS = join(ROOT, 'site', 'assets');

/** @param {string} file @returns {string[]} the local modules `file` imports */
function importsOf(file, assets = ASSETS) {
  const text = readFileSync(join(assets, file), 'utf8');
  if (assets !== ASSETS) {
    // The built modules are minified: `import{a as b}from"./chunk-X.js";import"./chunk-Y.js";`.
    return [...text.matchAll(/\b(?:import|export)\s*(?:[^;'"()]*?from\s*)?"\.\/([\w.-]+\.js)"/g)].map((m) => m[1]);
  }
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
function closureOf(file, seen = new Set(), assets = ASSETS) {
  if (seen.has(file)) return seen;
  seen.add(file);
  for (const next of importsOf(file, assets)) closureOf(next, seen, assets);
  return seen;
}

// The source page names source modules; the build rewrites its lines to the bundles and chunks
// that hold them, and the same must hold of what ships.
const PAGES = [
  { label: 'source', folder: join(ROOT, 'site') },
  { label: 'built', folder: SITE },
];

test('the game page preloads what its first module and the game need, the login form\'s part first', async (t) => {
  for (const { label, folder } of PAGES) {
    await t.test(label, { skip: !existsSync(join(folder, 'index.html')) && `no site at ${folder}` }, () => {
      const assets = join(folder, 'assets');
      const html = readFileSync(join(folder, 'index.html'), 'utf8');
      const entry = /<script type="module" src="\/assets\/([\w.-]+\.js)"><\/script>/.exec(html)?.[1];
      assert.equal(entry, 'start.js');
      const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/assets\/([\w.-]+\.js)">/g)].map((m) => m[1]);
      const login = [...closureOf(entry, new Set(), assets)].filter((f) => f !== entry);
      // The game comes by a dynamic import: not in the static closure of the first module.
      const game = [...closureOf('game.js', new Set(closureOf(entry, new Set(), assets)), assets)]
        .filter((f) => !login.includes(f) && f !== entry);
      const gameModule = label === 'source' ? 'terrain.js' : game.find((f) => f.startsWith('chunk-'));
      assert.ok(game.includes('game.js') && gameModule && game.includes(gameModule), 'the import pattern reads nothing');
      // A module left out costs a round trip per import level on a slow link; a stale name, a request for nothing.
      assert.deepEqual([...preloaded].sort(), [...login, ...game].sort());
      assert.deepEqual(preloaded.slice(0, login.length).sort(), [...login].sort(), 'the login form\'s modules come first');
      // What comes once the game is on screen is not asked for before.
      assert.ok(!preloaded.includes('chat.js'), 'the chat is preloaded');
    });
  }
});
