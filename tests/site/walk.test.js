// The walking rules that keep every move acceptable to the server, and the request pacer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as T from '../../site/assets/terrain.js';
import { MoveBudget, keyStep, nextMove, planPath, reach } from '../../site/assets/walk.js';
import { Pacer } from '../../site/assets/api.js';

const SURFACE = { x: 0, z: 0 };
const SEED = 424242;

/** Replays the server's budget for a sequence of polls, as arrival moments in ms. */
function serverBudget() {
  let credit = 0, last = /** @type {number | null} */ (null);
  return {
    /** @param {number} at @param {number} d */
    poll(at, d) {
      if (last === null) {
        last = at;
        credit = 1;
      }
      credit = Math.min(4, credit + (6 * (at - last)) / 1000);
      last = at;
      if (d > credit) return false;
      credit -= d;
      return true;
    },
  };
}

test('the budget estimate never exceeds what the server grants', async (t) => {
  const cases = [
    { label: 'steady polls every 350 ms', gaps: Array(40).fill(350), latency: 30 },
    { label: 'slow and uneven network', gaps: [350, 900, 120, 350, 2000, 50, 350, 350, 700], latency: 180 },
    { label: 'long pause fills only up to 4', gaps: [350, 10000, 350, 350], latency: 10 },
  ];
  for (const c of cases) {
    await t.test(c.label, () => {
      const server = serverBudget();
      const budget = new MoveBudget();
      let sent = 0;
      for (const gap of c.gaps) {
        sent += gap;
        const d = budget.available(sent);
        assert.ok(d <= 4, `${d} over the cap`);
        const arrival = sent + c.latency / 2;
        assert.ok(server.poll(arrival, d), `move of ${d} refused at ${sent}`);
        budget.polled(sent, sent + c.latency, d, true);
      }
    });
  }
});

test('the first poll and any surprise start from an empty budget', () => {
  const budget = new MoveBudget();
  assert.equal(budget.available(1000), 0);
  budget.polled(1000, 1050, 0, true);
  assert.ok(budget.available(1400) > 2 && budget.available(1400) < 2.1);
  budget.polled(1400, 1450, 1, false);
  assert.ok(budget.available(1450) === 0);
  budget.reset(5000);
  assert.ok(budget.available(5000) === 0);
});

/** A river crossing: a point north and south of river 3, near the bridge. */
function crossing() {
  const x = 500.3;
  const r = T.riverAt(3, SEED, x);
  return { from: { x, z: r - 8 }, to: { x: x + 3, z: r + 8 } };
}

test('a planned path crosses the river in pieces that each pass the straight-line test', () => {
  const { from, to } = crossing();
  assert.equal(T.canTravel(SEED, from.x, from.z, to.x, to.z, 0, 0), false);
  const path = planPath(SEED, from, to, SURFACE);
  assert.ok(path && path.length > 1);
  let cur = from;
  for (const p of path) {
    assert.ok(T.canTravel(SEED, cur.x, cur.z, p.x, p.z, 0, 0), `${JSON.stringify(cur)} -> ${JSON.stringify(p)}`);
    cur = p;
  }
  assert.deepEqual(path.at(-1), to);
});

test('walking a path with budget-sized moves reaches the goal with only valid moves', () => {
  const { from, to } = crossing();
  const path = /** @type {{x: number, z: number}[]} */ (planPath(SEED, from, to, SURFACE));
  let pos = from;
  for (let i = 0; i < 200 && path.length; i++) {
    const step = nextMove(SEED, pos, path, 2, SURFACE);
    assert.notEqual(step, 'blocked');
    if (!step || step === 'blocked') break;
    assert.ok(T.distance(pos.x, pos.z, step.x, step.z) <= 2 + 1e-9);
    assert.ok(T.canTravel(SEED, pos.x, pos.z, step.x, step.z, 0, 0));
    pos = step;
  }
  assert.ok(T.distance(pos.x, pos.z, to.x, to.z) < 0.05);
});

test('inside a cave the path stays on the floor plan', () => {
  const cave = T.caveAt(3, 3, SEED);
  const from = { x: cave.x, z: cave.z + 1 };
  const ore = T.oreAt(4, SEED, cave.x, cave.z);
  const path = planPath(SEED, from, ore, cave);
  assert.ok(path);
  let cur = from;
  for (const p of path) {
    assert.ok(T.canTravel(SEED, cur.x, cur.z, p.x, p.z, cave.x, cave.z));
    cur = p;
  }
});

test('no path into the water and no move past the world edge', () => {
  const x = 700.2, z = T.riverAt(5, SEED, x);
  if (!T.bridge(SEED, x)) assert.equal(planPath(SEED, { x, z: z - 10 }, { x, z }, SURFACE), null);
  const short = reach(SEED, { x: 2499.5, z: 100 }, { x: 2503, z: 100 }, 4, SURFACE);
  assert.ok(short === null || T.validPoint(short.x, short.z), JSON.stringify(short));
  const edge = keyStep(SEED, { x: 2499.5, z: 5 }, 1, 0, 3, SURFACE);
  if (edge) assert.ok(T.validPoint(edge.x, edge.z));
});

test('the pacer admits at most its limit within one window', () => {
  let now = 0;
  const pacer = new Pacer(3, 1000, () => now);
  for (let i = 0; i < 3; i++) {
    assert.equal(pacer.delay(), 0);
    pacer.take();
    now += 10;
  }
  assert.ok(pacer.delay() > 900);
  now = 1001;
  assert.equal(pacer.delay(), 0);
});
