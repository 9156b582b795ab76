// The walking rules that keep every move acceptable to the server, and the request pacer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as T from '../../site/assets/terrain.js';
import { MoveBudget } from '../../site/assets/limits.js';
import { keyStep, nextMove, planPath, reach } from '../../site/assets/walk.js';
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

/** A repeatable stream of numbers in [0, 1). @param {number} seed */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A page walking on open ground for 60 s against the server's budget: each poll carries the whole
 * estimated budget, the next leaves when the answer is in and at least `gap` ms after the last.
 * @param {{out: () => number, back: () => number, gap?: number, seconds?: number}} net one-way delays in ms
 */
function walkOver(net) {
  const server = serverBudget();
  const budget = new MoveBudget();
  const gap = net.gap ?? 350;
  const end = (net.seconds ?? 60) * 1000;
  let t = 0, walked = 0, polls = 0;
  while (t < end) {
    const est = budget.available(t);
    assert.ok(est <= 4, `${est} over the cap`);
    const d = est >= 0.05 ? est : 0;
    const arrival = t + net.out();
    const taken = server.poll(arrival, d);
    const answer = arrival + 2 + net.back();
    budget.polled(t, answer, d, taken);
    if (taken) walked += d;
    polls++;
    t = Math.max(answer, t + gap);
  }
  return { speed: (walked * 1000) / end, refused: budget.refused, polls };
}

test('the budget estimate walks near the server\'s pace and never asks too much', async (t) => {
  const jitter = random(7);
  const cases = [
    { label: 'local network', out: () => 1, back: () => 1, speed: 5.7 },
    { label: '200 ms round trip, all of it on the way back', out: () => 0, back: () => 200, speed: 5.6 },
    { label: '400 ms round trip, both ways', out: () => 200, back: () => 200, speed: 5.6 },
    // A round trip longer than 2/3 s meets the cap of 4: 4 units per 0.8 s.
    { label: '800 ms round trip', out: () => 400, back: () => 400, speed: 4.8 },
    { label: 'polled every 3 s', out: () => 20, back: () => 20, gap: 3000, speed: 1.2 },
    { label: 'one way 300 to 340 ms, the other 60 to 100', out: () => 300 + 40 * jitter(), back: () => 60 + 40 * jitter(), speed: 5.5 },
    { label: 'Chrome\'s emulated 400 ms, uneven on the way back', out: () => 4, back: () => 400 + 80 * jitter() ** 2, speed: 5.6 },
  ];
  for (const c of cases) {
    await t.test(c.label, () => {
      const run = walkOver(c);
      console.log(`${c.label}: ${run.speed.toFixed(2)} u/s over ${run.polls} polls`);
      assert.equal(run.refused, 0);
      assert.ok(run.speed >= c.speed, `${run.speed.toFixed(2)} u/s`);
    });
  }
});

test('a network whose delays swing wildly walks slower, with hardly a refused move and no stall', () => {
  const swing = random(11);
  const run = walkOver({ out: () => 20 + 400 * swing() ** 3, back: () => 20 + 400 * swing() ** 3, seconds: 300 });
  console.log(`swinging network: ${run.speed.toFixed(2)} u/s, ${run.refused} of ${run.polls} moves refused`);
  assert.ok(run.refused <= run.polls / 20, `${run.refused} refused`);
  assert.ok(run.speed >= 4, `${run.speed.toFixed(2)} u/s`);
});

test('the first answer and any surprise start from an empty budget', () => {
  const budget = new MoveBudget();
  assert.equal(budget.available(1000), 0);
  budget.polled(1000, 1050, 0, true);
  // Refill counts from about the sending, not from the answer.
  assert.ok(budget.available(1400) > 2.1 && budget.available(1400) < 2.4, String(budget.available(1400)));
  budget.polled(1400, 1450, 1, false);
  assert.equal(budget.refused, 1);
  assert.ok(budget.available(1450) < 0.2);
  budget.reset(5000);
  assert.equal(budget.available(5000), 0);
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
