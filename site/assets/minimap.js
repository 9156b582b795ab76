// The world overview: the ground the player has been near, painted from the client's own terrain
// formulas, with the player, their camp and every camp seen so far. What was explored is kept per
// world and login in the browser.
import { groundColour } from './map.js';
import { WORLD_SIZE } from './terrain.js';

/** World units per pixel of the overview image. */
const UNIT = 2.5;
/** World units per explored cell, the grain of what is remembered. */
const CELL = 10;
const CELLS = WORLD_SIZE / CELL;
const SIDE = WORLD_SIZE / UNIT;
/** How far around the player the ground counts as seen. */
const SIGHT = 45;
/** Side of the area the overview shows in its near mode, in world units. */
const NEAR_SPAN = 240;

/** @typedef {{x: number, z: number}} Pt */

/** Camps by their owner's relation to the player: allies green, invitations blue, others orange. */
/** @type {Record<string, string>} */
const CAMP_COLOURS = { '': '#f08a3c', ally: '#4fd06a', invite: '#6fb0ff', incoming: '#6fb0ff' };

/** @param {Uint8Array} bits */
function pack(bits) {
  let s = '';
  for (let i = 0; i < bits.length; i += 8192) s += String.fromCharCode(...bits.subarray(i, i + 8192));
  return btoa(s);
}

/** @param {string} text @param {number} size */
function unpack(text, size) {
  const bits = new Uint8Array(size);
  try {
    const raw = atob(text);
    for (let i = 0; i < Math.min(raw.length, size); i++) bits[i] = raw.charCodeAt(i);
  } catch {
    // a damaged entry starts an empty overview
  }
  return bits;
}

export class Minimap {
  /** @param {HTMLCanvasElement} canvas */
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
    this.image = document.createElement('canvas');
    this.image.width = SIDE;
    this.image.height = SIDE;
    this.g = /** @type {CanvasRenderingContext2D} */ (this.image.getContext('2d'));
    this.key = '';
    this.seed = 0;
    this.seen = new Uint8Array(Math.ceil((CELLS * CELLS) / 8));
    this.dirtySince = 0;
    this.whole = false;
  }

  /** Starts the overview of one world and login, painting what was explored before. @param {number} seed @param {string} login */
  open(seed, login) {
    const key = `orvane.explored.${seed}.${login}`;
    if (key === this.key) return;
    this.key = key;
    this.seed = seed;
    this.g.fillStyle = '#0b120d';
    this.g.fillRect(0, 0, SIDE, SIDE);
    this.seen = unpack(localStorage.getItem(key) ?? '', this.seen.length);
    for (let c = 0; c < CELLS * CELLS; c++) if (this.seen[c >> 3] & (1 << (c & 7))) this.paint(c % CELLS, Math.floor(c / CELLS));
  }

  /** Marks the ground around a surface point as seen; true when anything new was seen. @param {Pt} p */
  explore(p) {
    let fresh = false;
    const r = Math.ceil(SIGHT / CELL);
    const ci = Math.floor(p.x / CELL), cj = Math.floor(p.z / CELL);
    for (let j = cj - r; j <= cj + r; j++) {
      for (let i = ci - r; i <= ci + r; i++) {
        if (i < 0 || j < 0 || i >= CELLS || j >= CELLS) continue;
        if (Math.hypot((i + 0.5) * CELL - p.x, (j + 0.5) * CELL - p.z) > SIGHT) continue;
        const c = j * CELLS + i;
        if (this.seen[c >> 3] & (1 << (c & 7))) continue;
        this.seen[c >> 3] |= 1 << (c & 7);
        this.paint(i, j);
        fresh = true;
      }
    }
    if (fresh) this.save(false);
    return fresh;
  }

  /** Writes the explored cells, at most every few seconds unless asked. @param {boolean} now */
  save(now) {
    const t = Date.now();
    if (!now && t - this.dirtySince < 5000) return;
    this.dirtySince = t;
    try {
      localStorage.setItem(this.key, pack(this.seen));
    } catch {
      // a full storage only loses the overview
    }
  }

  /** @param {number} i @param {number} j */
  paint(i, j) {
    const n = CELL / UNIT;
    const data = this.g.createImageData(n, n);
    for (let b = 0; b < n; b++) {
      for (let a = 0; a < n; a++) {
        const rgb = groundColour(this.seed, i * CELL + (a + 0.5) * UNIT, j * CELL + (b + 0.5) * UNIT);
        const o = (b * n + a) * 4;
        data.data[o] = rgb[0];
        data.data[o + 1] = rgb[1];
        data.data[o + 2] = rgb[2];
        data.data[o + 3] = 255;
      }
    }
    this.g.putImageData(data, i * n, j * n);
  }

  /** The world square the overview shows, centred on a point. @param {Pt} at */
  window(at) {
    if (this.whole) return { x0: 0, z0: 0, span: WORLD_SIZE };
    const span = NEAR_SPAN;
    const x0 = Math.max(0, Math.min(WORLD_SIZE - span, at.x - span / 2));
    const z0 = Math.max(0, Math.min(WORLD_SIZE - span, at.z - span / 2));
    return { x0, z0, span };
  }

  /** World point of a pixel of the overview element. @param {Pt} me @param {number} fx @param {number} fz fractions 0..1 */
  pointAt(me, fx, fz) {
    const w = this.window(me);
    return { x: w.x0 + fx * w.span, z: w.z0 + fz * w.span };
  }

  /**
   * @param {any} s the snapshot
   * @param {{x: number, z: number, name: string, relation?: string, online?: boolean}[]} camps known camps
   * @param {{x0: number, z0: number, x1: number, z1: number}} view the map's visible area
   */
  draw(s, camps, view) {
    const size = Math.round(this.canvas.getBoundingClientRect().width) || 150;
    if (this.canvas.width !== size) {
      this.canvas.width = size;
      this.canvas.height = size;
    }
    const ctx = this.ctx, me = { x: s.x, z: s.z };
    const w = this.window(s.cave.x === 0 && s.cave.z === 0 ? me : s.cave);
    const k = size / w.span;
    ctx.imageSmoothingEnabled = false;
    ctx.fillStyle = '#0b120d';
    ctx.fillRect(0, 0, size, size);
    ctx.drawImage(this.image, w.x0 / UNIT, w.z0 / UNIT, w.span / UNIT, w.span / UNIT, 0, 0, size, size);
    const at = (/** @type {number} */ x, /** @type {number} */ z) => [(x - w.x0) * k, (z - w.z0) * k];
    for (const c of camps) {
      const [px, py] = at(c.x, c.z);
      ctx.fillStyle = CAMP_COLOURS[c.relation ?? ''] ?? CAMP_COLOURS[''];
      ctx.fillRect(px - 2.5, py - 2.5, 5, 5);
      if (c.online) {
        ctx.strokeStyle = '#7fe07f';
        ctx.strokeRect(px - 4, py - 4, 8, 8);
      }
    }
    const [cx, cz] = at(s.camp.x, s.camp.z);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(cx - 3, cz - 3, 6, 6);
    ctx.strokeStyle = 'rgba(255, 230, 120, 0.8)';
    const [vx, vz] = at(view.x0, view.z0);
    ctx.strokeRect(vx, vz, (view.x1 - view.x0) * k, (view.z1 - view.z0) * k);
    for (const p of s.players) {
      const [px, py] = at(p.x, p.z);
      ctx.fillStyle = '#7fc8ff';
      ctx.fillRect(px - 2, py - 2, 4, 4);
    }
    const [px, py] = at(s.cave.x === 0 && s.cave.z === 0 ? s.x : s.cave.x, s.cave.x === 0 && s.cave.z === 0 ? s.z : s.cave.z);
    ctx.fillStyle = '#ffe066';
    ctx.strokeStyle = '#111';
    ctx.beginPath();
    ctx.arc(px, py, 3.5, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
  }
}
