// Checks the client's terrain formulas against a table written by the server's own code
// (tests/geography/terrain_table_test.cpp). Booleans, integers and texts must be equal; reals may
// differ only in the last bits that different sine implementations leave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as terrain from '../../site/assets/terrain.js';

const TOLERANCE = 1e-9;

/** @type {Record<string, (...a: number[]) => unknown>} */
const functions = {
  hash: terrain.hash,
  riverAt: terrain.riverAt,
  riverGap: terrain.riverGap,
  bridge: terrain.bridge,
  ridge: terrain.ridge,
  campGround: terrain.campGround,
  walkable: terrain.walkable,
  canTravel: terrain.canTravel,
  caveFloor: terrain.caveFloor,
  caveKey: terrain.caveKey,
  oreKey: terrain.oreKey,
  resourceKey: terrain.resourceKey,
  caveAt: (cx, cz, seed) => pair(terrain.caveAt(cx, cz, seed)),
  findCave: (seed, x, z) => {
    const hit = terrain.findCave(seed, x, z);
    return hit ? pair(hit) : null;
  },
  frontier: (i, j, seed) => pair(terrain.frontier(i, j, seed)),
  leaveWater: (seed, x, z) => pair(terrain.leaveWater(seed, x, z)),
  dryPoint: (seed, x, z, gap) => pair(terrain.dryPoint(seed, x, z, gap)),
  stepToward: (seed, x, z, gx, gz, speed, seconds) => pair(terrain.stepToward(seed, x, z, gx, gz, speed, seconds)),
  resource: (i, j, seed) => kindAt(terrain.resource(i, j, seed)),
  oreAt: (index, seed, cx, cz) => kindAt(terrain.oreAt(index, seed, cx, cz)),
};

/** @param {{x: number, z: number}} p */
function pair(p) {
  return [p.x, p.z];
}

/** @param {{kind: string, x: number, z: number}} r */
function kindAt(r) {
  return { kind: r.kind, at: [r.x, r.z] };
}

/**
 * Deep comparison where every real may be off by the tolerance.
 * @param {unknown} got @param {unknown} want @param {string} where
 */
function agree(got, want, where) {
  if (typeof want === 'number' && typeof got === 'number') {
    if (Number.isInteger(want) && Number.isInteger(got) && Math.abs(want) > 1e6) {
      assert.equal(got, want, where);
    } else {
      assert.ok(Math.abs(got - want) <= TOLERANCE, `${where}: got ${got}, want ${want}`);
    }
    return;
  }
  if (Array.isArray(want)) {
    assert.ok(Array.isArray(got) && got.length === want.length, `${where}: got ${JSON.stringify(got)}`);
    want.forEach((w, i) => agree(/** @type {unknown[]} */ (got)[i], w, where));
    return;
  }
  if (want !== null && typeof want === 'object') {
    assert.ok(got !== null && typeof got === 'object', `${where}: got ${JSON.stringify(got)}`);
    for (const [k, w] of Object.entries(want)) agree(/** @type {Record<string, unknown>} */ (got)[k], w, where);
    return;
  }
  assert.equal(got, want, where);
}

const tablePath = process.env.ORVANE_TERRAIN_TABLE;

test('the client agrees with the server on every row of the terrain table', { skip: !tablePath && 'ORVANE_TERRAIN_TABLE is not set' }, () => {
  const lines = readFileSync(/** @type {string} */ (tablePath), 'utf8').split('\n').filter(Boolean);
  assert.ok(lines.length > 1000, `table has only ${lines.length} rows`);
  const seen = new Set();
  for (const line of lines) {
    /** @type {{f: string, a: number[], r: unknown}} */
    const row = JSON.parse(line);
    const fn = functions[row.f];
    assert.ok(fn, `no client function for ${row.f}`);
    seen.add(row.f);
    agree(fn(...row.a), row.r, `${row.f}(${row.a.join(', ')})`);
  }
  for (const name of Object.keys(functions)) assert.ok(seen.has(name), `table has no rows for ${name}`);
});

test('known values of the terrain formulas', async (t) => {
  const cases = [
    { label: 'hash of zeros', got: terrain.hash(0, 0, 0), want: 0 },
    { label: 'hash(1, 2, 3)', got: terrain.hash(1, 2, 3), want: 420137543 },
    { label: 'seed 0 cell (0,0) holds a cache', got: terrain.resource(0, 0, 0), want: { kind: 'cache', x: 1.5, z: 1.5 } },
    { label: 'negative resource key', got: terrain.resourceKey(-1, 12), want: '-1:12' },
    { label: 'ore key', got: terrain.oreKey(3, 221.5, 279.5), want: 'ore:221:279:3' },
    { label: 'seed 0 bridge at x=36', got: terrain.bridge(0, 36), want: true },
    { label: 'seed 5 bridge at x=31', got: terrain.bridge(5, 31), want: true },
    { label: 'seed 5 no bridge at x=36', got: terrain.bridge(5, 36), want: false },
    { label: 'seed -5 bridge at x=5', got: terrain.bridge(-5, 5), want: true },
    { label: 'seed 23 bridge at x=72', got: terrain.bridge(23, 72), want: true },
    { label: 'cave floor at the entrance', got: terrain.caveFloor(100, 100, 100, 100), want: true },
    { label: 'cave floor just outside', got: terrain.caveFloor(100, 99.99, 100, 100), want: false },
    { label: 'walkable at the far edge', got: terrain.walkable(1, 2500, 40, 0, 0), want: false },
  ];
  for (const c of cases) await t.test(c.label, () => assert.deepEqual(c.got, c.want));
});

test('every ore spot lies on the cave floor', () => {
  for (const [dx, dz] of terrain.ORE_SPOTS) assert.ok(terrain.caveFloor(50 + dx, 50 + dz, 50, 50), `${dx},${dz}`);
});
