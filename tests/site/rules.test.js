// The building preview must refuse exactly what the server refuses for a placement, the buttons
// must be off exactly when the rules refuse their action, and the rules document the tests use
// must be the one the server serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as T from '../../site/assets/terrain.js';
import { nearestSpot, placementProblem, setRules } from '../../site/assets/rules.js';
import { whyNot } from '../../site/assets/reasons.js';
import { Cooldowns } from '../../site/assets/limits.js';
import { TestServer, missing } from './harness.js';

const DOCUMENT = JSON.parse(readFileSync(new URL('./rules_document.json', import.meta.url), 'utf8'));
setRules(DOCUMENT);

const SEED = 424242;

/** A camp on dry ground, far from any river. */
function dryCamp() {
  for (let x = 100.5; x < 2400; x += 7) {
    const z = T.riverAt(5, SEED, x) + 56;
    // Half-unit coordinates keep the distances below exact in binary.
    if (T.riverGap(SEED, x, z) > 40) return { x, z: Math.round(z) + 0.5 };
  }
  throw new Error('no dry camp');
}

/** @param {Partial<any>} over */
function snapshot(over = {}) {
  const camp = dryCamp();
  return {
    seed: SEED, cave: { x: 0, z: 0 }, camp,
    buildings: [{ kind: 'fire', x: camp.x + 2, z: camp.z }],
    stock: { wood: 24, stone: 15, food: 12, coins: 6 },
    ...over,
  };
}

test('placement preview follows the server rules', async (t) => {
  const c = dryCamp();
  const riverX = 700.25, riverZ = T.riverAt(6, SEED, riverX);
  const cases = [
    { label: 'free spot inside the camp', s: snapshot(), at: { x: c.x - 4, z: c.z }, want: '' },
    { label: 'exactly 12 from the centre', s: snapshot(), at: { x: c.x, z: c.z + 12 }, want: '' },
    { label: '12.01 from the centre', s: snapshot(), at: { x: c.x, z: c.z + 12.01 }, want: 'Слишком далеко от центра лагеря' },
    { label: '1.4 from the centre', s: snapshot(), at: { x: c.x - 1.4, z: c.z }, want: 'Слишком близко к центру лагеря' },
    { label: '2.25 from the fire', s: snapshot(), at: { x: c.x + 2, z: c.z + 2.25 }, want: 'Слишком близко к другой постройке' },
    { label: '2.5 from the fire', s: snapshot(), at: { x: c.x + 2, z: c.z + 2.5 }, want: '' },
    { label: 'inside a cave', s: snapshot({ cave: { x: 10.5, z: 20.5 } }), at: { x: c.x - 4, z: c.z }, want: 'Строить можно только на поверхности' },
    {
      label: '28 buildings already',
      s: snapshot({ buildings: Array.from({ length: 28 }, (_, i) => ({ kind: 'fire', x: i * 100, z: 0 })) }),
      at: { x: c.x - 4, z: c.z }, want: 'Достигнут лимит построек',
    },
    { label: 'unknown kind', s: snapshot(), at: { x: c.x - 4, z: c.z }, kind: 'castle', want: 'Достигнут лимит построек' },
    { label: 'one wood short', s: snapshot({ stock: { wood: 13, food: 3 } }), at: { x: c.x - 4, z: c.z }, want: 'Не хватает 1 древесины' },
    { label: 'short of two things', s: snapshot({ stock: { wood: 4, stone: 0 } }), at: { x: c.x - 4, z: c.z }, kind: 'cook', want: 'Не хватает 12 камня и 11 древесины' },
    {
      label: 'too close to a river',
      s: snapshot({ camp: { x: riverX, z: riverZ + 8 }, buildings: [] }),
      at: { x: riverX, z: riverZ + 3.5 }, want: 'Слишком близко к реке',
    },
    {
      label: 'just far enough from a river',
      s: snapshot({ camp: { x: riverX, z: riverZ + 8 }, buildings: [] }),
      at: { x: riverX, z: riverZ + 3.6 }, want: '',
    },
  ];
  for (const k of cases) {
    await t.test(k.label, () => assert.equal(placementProblem(k.s, k.kind ?? 'tent', k.at), k.want));
  }
});

test('the nearest free spot for the keyboard is one the preview accepts', () => {
  const s = { ...snapshot(), x: dryCamp().x + 5, z: dryCamp().z + 1 };
  const spot = nearestSpot(s, 'tent');
  assert.ok(spot);
  assert.equal(placementProblem(s, 'tent', spot), '');
  assert.equal(nearestSpot({ ...s, stock: {} }, 'tent'), null, 'nothing to place when it cannot be paid');
});

test('a button is off exactly when its rule refuses, with the reason', async (t) => {
  const c = dryCamp();
  const base = {
    ...snapshot(), x: c.x, z: c.z, hp: 100, level: 1, capacity: 110, enemy: null, units: [{ role: 'worker' }, { role: 'worker' }],
  };
  const with_ = (/** @type {string[]} */ kinds) => kinds.map((kind, i) => ({ kind, x: c.x + 3 * i, z: c.z + 3 }));
  let now = 0;
  const idle = new Cooldowns(() => now);
  const resting = new Cooldowns(() => now);
  resting.fromServer({ rest: 42 }, 0);
  /** @type {[string, string, any, string, Cooldowns?][]} */
  const cases = [
    ['fresh camp cannot cook', 'btn-cook', base, 'нужна кухня'],
    ['kitchen without wood', 'btn-cook', { ...base, buildings: with_(['cook']), stock: { food: 3 } }, 'не хватает 1 древесины'],
    ['kitchen, wood, store nearly full of food', 'btn-cook', { ...base, buildings: with_(['cook']), stock: { wood: 1, food: 106 } }, 'склад полон'],
    ['kitchen, wood, room for five', 'btn-cook', { ...base, buildings: with_(['cook']), stock: { wood: 1, food: 105 } }, ''],
    ['smelting without a forge', 'btn-smelt-iron', base, 'нужна кузница'],
    ['smelting one ore short', 'btn-smelt-copper', { ...base, buildings: with_(['forge']), stock: { copper: 1, wood: 2 } }, 'не хватает 1 медной руды'],
    ['smelting in a cave', 'btn-smelt-copper', { ...base, cave: { x: 5, z: 5 } }, 'выйдите из пещеры'],
    ['eating at full health', 'btn-eat', base, 'здоровье полное'],
    ['eating with one food', 'btn-eat', { ...base, hp: 50, stock: { food: 1 } }, 'не хватает 1 еды'],
    ['resting while the fire\'s wait runs', 'btn-rest', { ...base, hp: 50 }, 'через 0:42', resting],
    ['resting when the wait is over', 'btn-rest', { ...base, hp: 50 }, '', idle],
    ['a guard without barracks', 'btn-recruit-guard', base, 'нужна казарма'],
    ['a worker with no free bed', 'btn-recruit-worker', { ...base, buildings: with_(['tent']), units: [1, 2, 3, 4].map(() => ({ role: 'worker' })) },
      'нет свободной койки: нужна палатка'],
    ['a worker with a bed but no coins', 'btn-recruit-worker', { ...base, buildings: with_(['tent']), stock: { food: 2 } }, 'не хватает 6 монет'],
    ['upgrade without a tent', 'btn-upgrade', base, 'нужна палатка'],
    ['upgrade at the top level', 'btn-upgrade', { ...base, level: 5 }, 'максимальный уровень'],
    ['upgrade one stone short', 'btn-upgrade', { ...base, buildings: with_(['tent']), stock: { wood: 12, stone: 7, food: 5 } }, 'не хватает 1 камня'],
    ['alert without a tower', 'btn-alert', base, 'нужна вышка'],
    ['striking with no invader', 'btn-defend', base, 'лазутчика нет'],
    ['selling wood one short', 'btn-sell', { ...base, stock: { wood: 4 } }, 'не хватает 1 древесины'],
    ['the market has no rule of its own', 'btn-market', base, ''],
  ];
  for (const [label, id, s, want, waits] of cases) {
    await t.test(label, () => assert.equal(whyNot(id, s, waits ?? idle), want));
  }
});

test('the rules document of these tests is the one the server serves', { skip: missing }, async () => {
  const server = new TestServer();
  try {
    await server.start();
    const r = await fetch(`${server.base}/api/rules`);
    assert.deepEqual(await r.json(), DOCUMENT);
  } finally {
    await server.close();
  }
});
