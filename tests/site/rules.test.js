// The building preview must refuse exactly what the server refuses for a placement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as T from '../../site/assets/terrain.js';
import { placementProblem } from '../../site/assets/rules.js';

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
    { label: 'short of wood', s: snapshot({ stock: { wood: 13, food: 3 } }), at: { x: c.x - 4, z: c.z }, want: 'Не хватает ресурсов' },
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
