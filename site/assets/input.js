// Input on the map: a click or tap walks or acts, a drag pans the view, two fingers or the wheel
// zoom, and the keys step. Mouse, pen and touch all arrive as pointer events; a press that moved
// less than a few pixels is a tap.
import { byId, show } from './dom.js';
import { MapView } from './map.js';
import { cancelBuild, renderBuildMenu, renderTask } from './panel.js';
import { app, requestDraw, wake } from './state.js';
import { actHere, clickAt } from './tasks.js';

const TAP_SLOP = { mouse: 5, touch: 12 };
/** Hits count this much farther from a shape under a finger than under a mouse. */
const FINGER_SLACK = 1.8;
const MOVEMENT_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'KeyW', 'KeyA', 'KeyS', 'KeyD']);

/** Marks the page as used by touch: hints and sizes follow. */
export function markTouch() {
  if (document.body.classList.contains('touch')) return;
  document.body.classList.add('touch');
  renderBuildMenu();
}

/** @param {MapView} map */
export function wireMapInput(map) {
  const canvas = map.canvas;
  /** @type {Map<number, {x: number, y: number, sx: number, sy: number, type: string}>} */
  const pointers = new Map();
  let dragged = false;
  let pinch = 0;

  /** Canvas pixel of a pointer. @param {PointerEvent | WheelEvent} e */
  const pixel = (e) => {
    const r = canvas.getBoundingClientRect();
    return { px: ((e.clientX - r.left) * canvas.width) / r.width, py: ((e.clientY - r.top) * canvas.height) / r.height };
  };
  const world = (/** @type {PointerEvent} */ e) => {
    const { px, py } = pixel(e);
    return map.toWorld(px, py);
  };
  const panned = () => show(byId('btn-recentre'), map.pan.x !== 0 || map.pan.z !== 0);
  const spread = () => {
    const [a, b] = [...pointers.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };

  canvas.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'touch') markTouch();
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    canvas.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, sx: e.clientX, sy: e.clientY, type: e.pointerType });
    if (pointers.size === 1) dragged = false;
    if (pointers.size === 2) {
      dragged = true;
      pinch = spread();
    }
  });

  canvas.addEventListener('pointermove', (e) => {
    const p = pointers.get(e.pointerId);
    if (!p) {
      if (e.pointerType === 'mouse' && app.buildKind) {
        app.pointer = world(e);
        requestDraw();
      }
      return;
    }
    const dx = e.clientX - p.x, dy = e.clientY - p.y;
    p.x = e.clientX;
    p.y = e.clientY;
    if (pointers.size === 2) {
      const now = spread();
      if (pinch > 0 && now > 0) {
        const [a, b] = [...pointers.values()];
        const r = canvas.getBoundingClientRect();
        map.zoom(now / pinch, (a.x + b.x) / 2 - r.left, (a.y + b.y) / 2 - r.top);
      }
      pinch = now;
      panned();
      requestDraw();
      return;
    }
    const slop = TAP_SLOP[p.type === 'mouse' ? 'mouse' : 'touch'];
    if (!dragged && Math.hypot(e.clientX - p.sx, e.clientY - p.sy) > slop) dragged = true;
    if (dragged) {
      const r = canvas.getBoundingClientRect();
      map.shift((-dx * canvas.width) / r.width / map.scale, (-dy * canvas.height) / r.height / map.scale);
      panned();
      requestDraw();
    } else if (app.buildKind) {
      app.pointer = world(e);
      requestDraw();
    }
  });

  const end = (/** @type {PointerEvent} */ e, /** @type {boolean} */ tap) => {
    const p = pointers.get(e.pointerId);
    if (!p) return;
    pointers.delete(e.pointerId);
    if (tap && !dragged && pointers.size === 0) {
      const at = world(e);
      if (p.type !== 'mouse') app.pointer = null;
      clickAt(at, p.type === 'mouse' ? 1 : FINGER_SLACK);
      requestDraw();
    }
    if (pointers.size < 2) pinch = 0;
  };
  canvas.addEventListener('pointerup', (e) => end(e, true));
  canvas.addEventListener('pointercancel', (e) => end(e, false));
  canvas.addEventListener('mouseleave', () => {
    app.pointer = null;
    if (app.buildKind) requestDraw();
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const { px, py } = pixel(e);
    map.zoom(e.deltaY < 0 ? 1.15 : 1 / 1.15, px, py);
    panned();
    requestDraw();
  }, { passive: false });
  byId('btn-recentre').addEventListener('click', () => {
    map.recentre();
    panned();
    requestDraw();
  });
  byId('btn-zoom-in').addEventListener('click', () => {
    map.zoom(1.25);
    requestDraw();
  });
  byId('btn-zoom-out').addEventListener('click', () => {
    map.zoom(1 / 1.25);
    requestDraw();
  });
  new ResizeObserver(() => requestDraw()).observe(canvas);

  window.addEventListener('keydown', (e) => {
    const target = /** @type {HTMLElement} */ (e.target);
    if (target && ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName)) return;
    if (MOVEMENT_KEYS.has(e.code)) {
      e.preventDefault();
      const fresh = !app.keys.has(e.code);
      app.keys.add(e.code);
      if (fresh) wake();
      if (map.pan.x || map.pan.z) {
        map.recentre();
        panned();
      }
      renderTask();
    }
  });
  window.addEventListener('keyup', (e) => app.keys.delete(e.code));
  window.addEventListener('blur', () => app.keys.clear());
}

/** Keys that act on what the player stands by: E anywhere, Enter or Space on the focused map. */
const ACT_KEYS = new Set(['KeyE']);
const MAP_ACT_KEYS = new Set(['Enter', 'Space']);

/**
 * The keyboard's actions beside walking: one key acts on what the player stands by (work a
 * resource, take a cave, place the chosen building), Esc cancels the placement or the task.
 * @param {{cancelTask: () => void}} act
 */
export function wireKeys(act) {
  window.addEventListener('keydown', (e) => {
    const target = /** @type {HTMLElement} */ (e.target);
    if (target && ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName)) return;
    // A dialog answers its own keys (Esc closes it).
    if (document.querySelector('dialog[open]')) return;
    if (e.repeat || e.ctrlKey || e.altKey || e.metaKey) return;
    const onMap = target?.id === 'map';
    if (ACT_KEYS.has(e.code) || (onMap && MAP_ACT_KEYS.has(e.code))) {
      e.preventDefault();
      actHere();
      wake();
    } else if (e.code === 'Escape') {
      if (app.buildKind) cancelBuild();
      else if (app.task || app.path.length) act.cancelTask();
    }
  });
}
