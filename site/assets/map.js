// The top-down map on a canvas, following the player (shifted by the player's own panning). The
// ground is painted per chunk of 16 x 16 units into small cached images (the formulas are cheap but
// not free), and everything else is drawn over it. The page asks for a drawing only when something
// changed; labels are placed last, most important first, and one that would cover another is left out.
import {
  bridge, caveAt, caveFloor, frontier, oreAt, oreKey, resource, resourceKey, ridge, riverGap,
  validPoint, CAVE_CELL, FRONTIER_SQUARE, RESOURCE_CELL, RESOURCE_MIN_GAP, ORE_SPOTS,
} from './terrain.js';
import { BUILDINGS, TASKS, say } from './texts.js';

/** @typedef {{x: number, z: number}} Pt */
/**
 * @typedef {object} View what the map shows besides the snapshot
 * @property {Pt[]} path waypoints of the current walk
 * @property {{kind: string, x: number, z: number, ok: boolean, why: string} | null} preview building placement, and why it cannot stand there
 * @property {{key: string, hits: number, needed: number} | null} progress hits on a resource
 * @property {Pt | null} pointer mouse position in world units
 */

const CHUNK = 16;
const CHUNK_PX = 4; // pixels per unit inside a cached chunk image
const CACHE_LIMIT = 160;
export const MIN_SCALE = 6;
export const MAX_SCALE = 40;

const RELATION_COLOURS = /** @type {Record<string, string>} */ ({
  ally: '#3fbf5f', invite: '#e0c341', incoming: '#f08a3c', '': '#c9594b',
});
const ROLE_COLOURS = /** @type {Record<string, string>} */ ({ worker: '#d9c27a', guard: '#6fa8dc', soldier: '#c27ba0' });

export class MapView {
  /** @param {HTMLCanvasElement} canvas */
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
    this.scale = 16;
    this.center = { x: 0, z: 0 };
    /** How far the player moved the view away from their figure, in world units. */
    this.pan = { x: 0, z: 0 };
    /** @type {{text: string, px: number, py: number, colour: string, size: number}[]} */
    this.labels = [];
    /** The kept layer of ground and fixed features, with what it was drawn for and its labels. */
    this.still = document.createElement('canvas');
    this.stillKey = '';
    /** @type {{text: string, px: number, py: number, colour: string, size: number}[]} */
    this.stillLabels = [];
    /** @type {Map<string, HTMLCanvasElement>} */
    this.chunks = new Map();
  }

  /** Canvas pixel of a world point. @param {number} x @param {number} z */
  toScreen(x, z) {
    return { px: (x - this.center.x) * this.scale + this.canvas.width / 2, py: (z - this.center.z) * this.scale + this.canvas.height / 2 };
  }

  /** World point of a canvas pixel (CSS pixels are mapped by the caller). @param {number} px @param {number} py */
  toWorld(px, py) {
    return { x: (px - this.canvas.width / 2) / this.scale + this.center.x, z: (py - this.canvas.height / 2) / this.scale + this.center.z };
  }

  /**
   * Zooms by a factor, keeping the world point under canvas pixel (px, py) in place when given.
   * @param {number} factor @param {number} [px] @param {number} [py]
   */
  zoom(factor, px, py) {
    const before = px === undefined || py === undefined ? null : this.toWorld(px, py);
    this.scale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, this.scale * factor));
    if (before && px !== undefined && py !== undefined) {
      const after = this.toWorld(px, py);
      this.shift(before.x - after.x, before.z - after.z);
    }
  }

  /** Moves the view by world units, at most a screen's worth away from the player. @param {number} dx @param {number} dz */
  shift(dx, dz) {
    const limit = Math.max(this.canvas.width, this.canvas.height) / this.scale;
    this.pan.x = Math.max(-limit, Math.min(limit, this.pan.x + dx));
    this.pan.z = Math.max(-limit, Math.min(limit, this.pan.z + dz));
    this.center = { x: this.center.x + dx, z: this.center.z + dz };
  }

  /** Brings the view back onto the player. */
  recentre() {
    this.pan = { x: 0, z: 0 };
  }

  /** Matches the drawing buffer to the element's size. */
  fit() {
    const r = this.canvas.getBoundingClientRect();
    const w = Math.max(200, Math.round(r.width)), h = Math.max(200, Math.round(r.height));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
  }

  /**
   * @param {any} s the last snapshot
   * @param {View} view
   */
  draw(s, view) {
    this.fit();
    const cave = s.cave ?? { x: 0, z: 0 };
    const inCave = !(cave.x === 0 && cave.z === 0);
    this.center = { x: s.x + this.pan.x, z: s.z + this.pan.z };
    this.labels = [];
    // The zoom in use, readable from outside the page (its tests and tools).
    const zoom = this.scale.toFixed(2);
    if (this.canvas.dataset.scale !== zoom) this.canvas.dataset.scale = zoom;
    this.drawStill(s, cave, inCave, view);
    if (inCave) {
      this.drawCave(s, cave);
    } else {
      this.drawCamp(s.camp, s.buildings, '#f2f2f2', s.name, true);
      for (const c of s.camps ?? []) this.drawCamp(c.camp, c.buildings, RELATION_COLOURS[c.relation] ?? '#999', c.name, false);
      for (const a of s.actors ?? []) this.drawFigure(a.x, a.z, 0.35, '#a8a08a', `${a.name} · ${say(TASKS, a.task)}`, 10);
      (s.units ?? []).forEach((/** @type {any} */ u) => {
        const colour = u.hp > 0 ? ROLE_COLOURS[u.role] ?? '#ddd' : '#555';
        this.drawFigure(u.x, u.z, 0.4, colour, `${u.name} · ${say(TASKS, u.task)}`, 10);
      });
      if (s.enemy) this.drawEnemy(s.enemy);
    }
    for (const p of s.players ?? []) {
      this.drawFigure(p.x, p.z, 0.55, p.pvp ? '#ff6b5b' : '#7fc8ff', p.name, 12);
      this.drawBar(p.x, p.z - 0.9, p.hp / 100, '#e05050');
    }
    this.drawPath(s, view.path);
    if (view.preview && !inCave) this.drawPreview(view.preview);
    this.drawFigure(s.x, s.z, 0.6, '#ffe066', s.name, 12);
    this.drawBar(s.x, s.z - 1, s.hp / 100, '#e05050');
    if (view.progress) this.drawBar(s.x, s.z - 1.4, view.progress.hits / view.progress.needed, '#ffd24a');
    this.placeLabels();
  }

  /**
   * The ground and the fixed features of the world (resources, cave mouths, posts): painted into a
   * kept layer that is only redrawn when the view or the used resource points changed, so a poll
   * in which only figures moved costs one copy of the layer.
   * @param {any} s @param {Pt} cave @param {boolean} inCave @param {View} view
   */
  drawStill(s, cave, inCave, view) {
    const { width, height } = this.canvas;
    const key = JSON.stringify([s.seed, cave, this.center, this.scale, width, height, inCave ? '' : s.used, view.progress?.key ?? '']);
    if (key !== this.stillKey) {
      this.stillKey = key;
      if (this.still.width !== width || this.still.height !== height) {
        this.still.width = width;
        this.still.height = height;
      }
      const screen = this.ctx;
      this.ctx = /** @type {CanvasRenderingContext2D} */ (this.still.getContext('2d'));
      this.labels = [];
      this.ctx.fillStyle = inCave ? '#16120f' : '#0d1a12';
      this.ctx.fillRect(0, 0, width, height);
      const lo = this.toWorld(0, 0), hi = this.toWorld(width, height);
      this.drawGround(s.seed, cave, lo, hi);
      if (!inCave) this.drawSurfaceFeatures(s, lo, hi, view);
      this.stillLabels = this.labels;
      this.ctx = screen;
    }
    this.ctx.drawImage(this.still, 0, 0);
    this.labels = this.stillLabels.slice();
  }

  /** Draws the labels asked for, the last asked (drawn on top) first, leaving out any that would overlap one already placed. */
  placeLabels() {
    const ctx = this.ctx;
    /** @type {{l: number, t: number, r: number, b: number}[]} */
    const taken = [];
    ctx.textAlign = 'center';
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgba(0,0,0,0.7)';
    for (let i = this.labels.length - 1; i >= 0; i--) {
      const { text, px, py, colour, size } = this.labels[i];
      ctx.font = `${size}px system-ui, sans-serif`;
      const half = ctx.measureText(text).width / 2 + 2;
      const box = { l: px - half, r: px + half, t: py - size, b: py + 3 };
      if (box.r < 0 || box.l > this.canvas.width || box.b < 0 || box.t > this.canvas.height) continue;
      if (taken.some((o) => box.l < o.r && box.r > o.l && box.t < o.b && box.b > o.t)) continue;
      taken.push(box);
      ctx.strokeText(text, px, py);
      ctx.fillStyle = colour;
      ctx.fillText(text, px, py);
    }
    ctx.lineWidth = 1;
  }

  /** @param {number} seed @param {Pt} cave @param {Pt} lo @param {Pt} hi */
  drawGround(seed, cave, lo, hi) {
    const ctx = this.ctx;
    ctx.imageSmoothingEnabled = false;
    for (let cx = Math.floor(lo.x / CHUNK); cx <= Math.floor(hi.x / CHUNK); cx++) {
      for (let cz = Math.floor(lo.z / CHUNK); cz <= Math.floor(hi.z / CHUNK); cz++) {
        const img = this.chunk(seed, cave, cx, cz);
        const { px, py } = this.toScreen(cx * CHUNK, cz * CHUNK);
        ctx.drawImage(img, Math.floor(px), Math.floor(py), Math.ceil(CHUNK * this.scale) + 1, Math.ceil(CHUNK * this.scale) + 1);
      }
    }
  }

  /** The cached ground image of one chunk. @param {number} seed @param {Pt} cave @param {number} cx @param {number} cz */
  chunk(seed, cave, cx, cz) {
    const key = `${seed}|${cave.x}|${cave.z}|${cx}|${cz}`;
    const hit = this.chunks.get(key);
    if (hit) {
      this.chunks.delete(key);
      this.chunks.set(key, hit);
      return hit;
    }
    const size = CHUNK * CHUNK_PX;
    const img = document.createElement('canvas');
    img.width = size;
    img.height = size;
    const g = /** @type {CanvasRenderingContext2D} */ (img.getContext('2d'));
    const data = g.createImageData(size, size);
    const inCave = !(cave.x === 0 && cave.z === 0);
    for (let j = 0; j < size; j++) {
      for (let i = 0; i < size; i++) {
        const x = cx * CHUNK + (i + 0.5) / CHUNK_PX, z = cz * CHUNK + (j + 0.5) / CHUNK_PX;
        const rgb = inCave ? caveColour(x, z, cave) : groundColour(seed, x, z);
        const o = (j * size + i) * 4;
        data.data[o] = rgb[0];
        data.data[o + 1] = rgb[1];
        data.data[o + 2] = rgb[2];
        data.data[o + 3] = 255;
      }
    }
    g.putImageData(data, 0, 0);
    this.chunks.set(key, img);
    if (this.chunks.size > CACHE_LIMIT) this.chunks.delete(/** @type {string} */ (this.chunks.keys().next().value));
    return img;
  }

  /** @param {any} s @param {Pt} lo @param {Pt} hi @param {View} view */
  drawSurfaceFeatures(s, lo, hi, view) {
    const seed = s.seed, used = s.used ?? {};
    for (let i = Math.floor(lo.x / RESOURCE_CELL) - 1; i <= Math.floor(hi.x / RESOURCE_CELL); i++) {
      for (let j = Math.floor(lo.z / RESOURCE_CELL) - 1; j <= Math.floor(hi.z / RESOURCE_CELL); j++) {
        if (i < 0 || j < 0) continue;
        const r = resource(i, j, seed);
        if (!validPoint(r.x, r.z) || riverGap(seed, r.x, r.z) < RESOURCE_MIN_GAP) continue;
        const key = resourceKey(i, j);
        this.drawResource(r.kind, r.x, r.z, used[key], view.progress?.key === key);
      }
    }
    for (let i = Math.floor(lo.x / CAVE_CELL) - 1; i <= Math.floor(hi.x / CAVE_CELL); i++) {
      for (let j = Math.floor(lo.z / CAVE_CELL) - 1; j <= Math.floor(hi.z / CAVE_CELL); j++) {
        const e = caveAt(i, j, seed);
        if (validPoint(e.x, e.z)) this.drawCaveMouth(e.x, e.z);
      }
    }
    for (let i = Math.floor(lo.x / FRONTIER_SQUARE) - 1; i <= Math.floor(hi.x / FRONTIER_SQUARE) + 1; i++) {
      for (let j = Math.floor(lo.z / FRONTIER_SQUARE) - 1; j <= Math.floor(hi.z / FRONTIER_SQUARE) + 1; j++) {
        if (i < 0 || j < 0) continue;
        const p = frontier(i, j, seed);
        if (validPoint(p.x, p.z)) this.drawPost(p.x, p.z);
      }
    }
  }

  /** @param {string} kind @param {number} x @param {number} z @param {number | undefined} used @param {boolean} worked */
  drawResource(kind, x, z, used, worked) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z), u = this.scale;
    if (used === -1) {
      // A felled tree leaves a stump for good.
      ctx.fillStyle = '#7a5431';
      ctx.strokeStyle = '#3b2614';
      ctx.beginPath();
      ctx.arc(px, py, u * 0.32, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(px, py, u * 0.14, 0, Math.PI * 2);
      ctx.stroke();
      return;
    }
    ctx.globalAlpha = used ? 0.35 : 1;
    if (kind === 'wood') {
      ctx.fillStyle = '#1f5e2c';
      ctx.beginPath();
      ctx.arc(px, py, u * 0.75, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#2f8a3e';
      ctx.beginPath();
      ctx.arc(px - u * 0.15, py - u * 0.15, u * 0.45, 0, Math.PI * 2);
      ctx.fill();
    } else if (kind === 'stone') {
      ctx.fillStyle = '#8d8f94';
      ctx.beginPath();
      ctx.ellipse(px, py, u * 0.6, u * 0.42, 0.3, 0, Math.PI * 2);
      ctx.fill();
      ctx.strokeStyle = '#55575c';
      ctx.stroke();
    } else if (kind === 'food') {
      ctx.fillStyle = '#2e6b35';
      ctx.beginPath();
      ctx.arc(px, py, u * 0.45, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#d8344a';
      for (const [a, b] of [[-0.2, -0.1], [0.15, 0.1], [0, 0.25], [0.2, -0.2]]) {
        ctx.beginPath();
        ctx.arc(px + a * u, py + b * u, u * 0.09, 0, Math.PI * 2);
        ctx.fill();
      }
    } else {
      ctx.fillStyle = '#b8862b';
      ctx.fillRect(px - u * 0.35, py - u * 0.25, u * 0.7, u * 0.5);
      ctx.strokeStyle = '#f5d36b';
      ctx.strokeRect(px - u * 0.35, py - u * 0.25, u * 0.7, u * 0.5);
    }
    ctx.globalAlpha = 1;
    if (worked) {
      ctx.strokeStyle = '#ffd24a';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(px, py, u * 0.9, 0, Math.PI * 2);
      ctx.stroke();
      ctx.lineWidth = 1;
    }
    if (used && used > 0) this.label(px, py + u * 0.2, `${used} с`, '#fff', 11);
  }

  /** @param {number} x @param {number} z */
  drawCaveMouth(x, z) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z), u = this.scale;
    ctx.fillStyle = '#4a3f36';
    ctx.beginPath();
    ctx.arc(px, py, u * 1.1, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = '#0b0806';
    ctx.beginPath();
    ctx.ellipse(px, py + u * 0.2, u * 0.6, u * 0.45, 0, 0, Math.PI * 2);
    ctx.fill();
    this.label(px, py - u * 1.3, 'Пещера', '#e8d8c0', 11);
  }

  /** @param {number} x @param {number} z */
  drawPost(x, z) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z), u = this.scale;
    ctx.fillStyle = '#6b4a2b';
    ctx.fillRect(px - u * 0.5, py - u * 0.5, u, u);
    ctx.fillStyle = '#d04a3a';
    ctx.beginPath();
    ctx.moveTo(px, py - u * 1.6);
    ctx.lineTo(px + u * 0.9, py - u * 1.3);
    ctx.lineTo(px, py - u);
    ctx.fill();
    ctx.strokeStyle = '#3a2a1a';
    ctx.beginPath();
    ctx.moveTo(px, py - u * 1.6);
    ctx.lineTo(px, py);
    ctx.stroke();
    this.label(px, py + u * 1.1, 'Застава', '#f3e2c7', 11);
  }

  /** @param {Pt} camp @param {any[]} buildings @param {string} colour @param {string} name @param {boolean} own */
  drawCamp(camp, buildings, colour, name, own) {
    const ctx = this.ctx, { px, py } = this.toScreen(camp.x, camp.z), u = this.scale;
    ctx.strokeStyle = colour;
    ctx.setLineDash([4, 6]);
    ctx.beginPath();
    ctx.arc(px, py, 12 * u, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
    this.label(px, py - 12 * u - 4, own ? `Лагерь ${name}` : `${name}`, colour, 12);
    for (const b of buildings ?? []) this.drawBuilding(b.kind, b.x, b.z, colour, 1);
  }

  /** @param {string} kind @param {number} x @param {number} z @param {string} colour @param {number} alpha */
  drawBuilding(kind, x, z, colour, alpha) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z), u = this.scale;
    ctx.globalAlpha = alpha;
    const fill = /** @type {Record<string, string>} */ ({
      tent: '#c9b48a', fire: '#e8692d', cook: '#b5651d', tower: '#7d7d7d', store: '#8b6b3e', barracks: '#6b5b4b', forge: '#444b55',
    })[kind] ?? '#999';
    ctx.fillStyle = fill;
    if (kind === 'tent') {
      ctx.beginPath();
      ctx.moveTo(px, py - u * 0.9);
      ctx.lineTo(px + u * 0.9, py + u * 0.7);
      ctx.lineTo(px - u * 0.9, py + u * 0.7);
      ctx.closePath();
      ctx.fill();
    } else if (kind === 'fire') {
      ctx.beginPath();
      ctx.arc(px, py, u * 0.5, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#ffd04a';
      ctx.beginPath();
      ctx.arc(px, py, u * 0.25, 0, Math.PI * 2);
      ctx.fill();
    } else if (kind === 'tower') {
      ctx.fillRect(px - u * 0.45, py - u * 0.45, u * 0.9, u * 0.9);
      ctx.fillStyle = '#b0b0b0';
      ctx.fillRect(px - u * 0.25, py - u * 0.25, u * 0.5, u * 0.5);
    } else {
      ctx.fillRect(px - u * 0.8, py - u * 0.6, u * 1.6, u * 1.2);
    }
    ctx.strokeStyle = colour;
    ctx.strokeRect(px - u, py - u, 2 * u, 2 * u);
    ctx.globalAlpha = 1;
    if (this.scale >= 12) this.label(px, py + u * 1.5, say(BUILDINGS, kind), '#eee', 10);
  }

  /** @param {any} s @param {Pt} cave */
  drawCave(s, cave) {
    const used = s.used ?? {};
    for (let i = 0; i < ORE_SPOTS.length; i++) {
      const ore = oreAt(i, s.seed, cave.x, cave.z);
      const left = used[oreKey(i, cave.x, cave.z)];
      const ctx = this.ctx, { px, py } = this.toScreen(ore.x, ore.z), u = this.scale;
      ctx.globalAlpha = left ? 0.35 : 1;
      ctx.fillStyle = ore.kind === 'copper' ? '#c8753a' : '#9aa3ad';
      ctx.beginPath();
      ctx.moveTo(px, py - u * 0.6);
      ctx.lineTo(px + u * 0.55, py);
      ctx.lineTo(px, py + u * 0.6);
      ctx.lineTo(px - u * 0.55, py);
      ctx.closePath();
      ctx.fill();
      ctx.globalAlpha = 1;
      this.label(px, py + u * 1.1, ore.kind === 'copper' ? 'Медь' : 'Железо', '#eee', 10);
      if (left) this.label(px, py + u * 0.2, `${left} с`, '#fff', 11);
    }
    const { px, py } = this.toScreen(cave.x, cave.z + 1);
    this.label(px, py - this.scale * 1.5, 'Выход', '#ffe9a8', 12);
    this.ctx.strokeStyle = '#ffe9a8';
    this.ctx.beginPath();
    this.ctx.arc(px, py, this.scale * 0.8, 0, Math.PI * 2);
    this.ctx.stroke();
  }

  /** @param {any} e */
  drawEnemy(e) {
    this.drawFigure(e.x, e.z, 0.6, '#d62828', 'Лазутчик', 12);
    this.drawBar(e.x, e.z - 1, Math.max(0, e.hp) / 72, '#d62828');
  }

  /** @param {{kind: string, x: number, z: number, ok: boolean, why: string}} p */
  drawPreview(p) {
    this.drawBuilding(p.kind, p.x, p.z, p.ok ? '#46d36a' : '#e04646', 0.6);
    if (!p.why) return;
    const ctx = this.ctx;
    // Above the shape: the building's own label sits below it.
    const { px, py } = this.toScreen(p.x, p.z - 1.5);
    ctx.font = '13px system-ui, sans-serif';
    ctx.textAlign = 'center';
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.85)';
    ctx.strokeText(p.why, px, py);
    ctx.fillStyle = '#ffd2cb';
    ctx.fillText(p.why, px, py);
  }

  /** @param {any} s @param {Pt[]} path */
  drawPath(s, path) {
    if (!path.length) return;
    const ctx = this.ctx;
    ctx.strokeStyle = 'rgba(255, 230, 120, 0.7)';
    ctx.setLineDash([3, 5]);
    ctx.beginPath();
    let p = this.toScreen(s.x, s.z);
    ctx.moveTo(p.px, p.py);
    for (const w of path) {
      p = this.toScreen(w.x, w.z);
      ctx.lineTo(p.px, p.py);
    }
    ctx.stroke();
    ctx.setLineDash([]);
  }

  /** @param {number} x @param {number} z @param {number} r @param {string} colour @param {string} text @param {number} size */
  drawFigure(x, z, r, colour, text, size) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z);
    ctx.fillStyle = colour;
    ctx.strokeStyle = '#111';
    ctx.beginPath();
    ctx.arc(px, py, Math.max(3, r * this.scale), 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
    if (text) this.label(px, py + r * this.scale + size + 2, text, '#fff', size);
  }

  /** @param {number} x @param {number} z @param {number} part @param {string} colour */
  drawBar(x, z, part, colour) {
    const ctx = this.ctx, { px, py } = this.toScreen(x, z), w = 28;
    ctx.fillStyle = 'rgba(0,0,0,0.6)';
    ctx.fillRect(px - w / 2, py - 4, w, 4);
    ctx.fillStyle = colour;
    ctx.fillRect(px - w / 2, py - 4, w * Math.max(0, Math.min(1, part)), 4);
  }

  /** @param {number} px @param {number} py @param {string} text @param {string} colour @param {number} size */
  label(px, py, text, colour, size) {
    this.labels.push({ text, px, py, colour, size });
  }
}

/** Colour of one ground sample on the surface. @param {number} seed @param {number} x @param {number} z @returns {number[]} */
export function groundColour(seed, x, z) {
  if (!validPoint(x, z)) return [12, 20, 16];
  const gap = riverGap(seed, x, z);
  if (gap < 2.8) {
    if (bridge(seed, x)) return Math.floor(x * 2) % 2 ? [134, 96, 58] : [118, 84, 50];
    const deep = 1 - gap / 2.8;
    return [30, Math.round(90 - 40 * deep), Math.round(150 - 40 * deep)];
  }
  if (gap < RESOURCE_MIN_GAP) return [176, 160, 112];
  const r = ridge(seed, x, z);
  if (r >= 0.5) return [Math.round(110 + 40 * r), Math.round(104 + 30 * r), 88];
  const shade = r * 60;
  return [Math.round(56 + shade), Math.round(104 - shade * 0.3), Math.round(52 + shade * 0.5)];
}

/** Colour of one sample inside a cave. @param {number} x @param {number} z @param {Pt} cave @returns {number[]} */
function caveColour(x, z, cave) {
  if (!validPoint(x, z)) return [10, 8, 6];
  return caveFloor(x, z, cave.x, cave.z) ? [92, 80, 68] : [28, 22, 18];
}
