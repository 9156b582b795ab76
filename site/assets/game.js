// The player's page: starts and ends sessions, wires the panel's buttons to tasks and actions, and
// paints the map and the overview whenever something asked for it.
import { byId, el, fill, show } from './dom.js';
import { clockText } from './cooldowns.js';
import { resetLink } from './connection.js';
import { addNotice, openFeed } from './feed.js';
import { hide as hideGuide, resetGuideView } from './guide.js';
import { markTouch, wireMapInput } from './input.js';
import { loop, onSessionEnd, resetLoop } from './loop.js';
import { MapView } from './map.js';
import { Minimap } from './minimap.js';
import { knownCamps, resetOthersView } from './others.js';
import { placeOffer, renderBuildMenu, renderTask, resetPanel, setStatus } from './panel.js';
import { forgetPlay } from './memory.js';
import { endSession, showLoginForm, storedSession, wireLoginForm } from './session.js';
import { app, actNow, requestDraw, setPainter, surface, waits } from './state.js';
import {
  caveAction, defend, frontierAction, onceAt, placementProblem, serviceAt, walkFar, walkTo,
} from './tasks.js';
import { GOODS, ITEMS, say } from './texts.js';
import { MoveBudget } from './budget.js';
import { resetChat, wireChat } from './chat.js';
import { campsToMark, refreshDirectory, resetDirectory, wireDirectory } from './directory.js';

const map = new MapView(/** @type {HTMLCanvasElement} */ (byId('map')));
const minimap = new Minimap(/** @type {HTMLCanvasElement} */ (byId('minimap')));

/** @param {string} message */
function showLogin(message) {
  app.running = false;
  app.generation++;
  app.state = null;
  showLoginForm(message);
}

async function logout() {
  const token = app.token;
  app.token = '';
  showLogin('');
  minimap.save(true);
  forgetPlay();
  await endSession(token);
}

/** @param {string} token @param {number} since */
function startGame(token, since) {
  app.token = token;
  app.since = since;
  show(byId('login'), false);
  show(byId('game'), true);
  byId('game').classList.remove('paused');
  show(byId('paused'), false);
  app.running = true;
  app.generation++;
  app.budget = new MoveBudget();
  app.path = [];
  app.task = null;
  app.queue = [];
  app.paused = false;
  app.lastPoll = -Infinity;
  app.cancelled.clear();
  waits.clear();
  map.recentre();
  setStatus('');
  resetLink();
  // A new session starts with a clean panel: nothing of an earlier login stays on screen.
  resetPanel();
  resetGuideView();
  resetOthersView();
  resetDirectory();
  resetChat(token);
  resetLoop();
  // ...but for the events this tab kept for the same player (a reload, a restarted server).
  openFeed(storedSession().login);
  renderTask();
  void loop(app.generation);
}

function paint() {
  const s = app.state;
  if (!app.running || !s) return;
  /** @type {import('./map.js').View['preview']} */
  let preview = null;
  if (app.buildKind && app.pointer) {
    preview = { kind: app.buildKind, x: app.pointer.x, z: app.pointer.z, ok: placementProblem(app.buildKind, app.pointer) === '' };
  }
  map.draw(s, { path: app.path, preview, progress: app.progress, pointer: app.pointer });
  minimap.open(s.seed, s.login);
  if (surface()) minimap.explore(s);
  const lo = map.toWorld(0, 0), hi = map.toWorld(map.canvas.width, map.canvas.height);
  app.view = { x0: lo.x, z0: lo.z, x1: hi.x, z1: hi.z };
  minimap.draw(s, campsToMark(knownCamps()).filter((c) => c.login !== s.login), app.view);
}

/** The first upgrade starts raids: the player is told before paying for it. */
function upgrade() {
  if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
  const go = () => {
    const camp = app.state.camp;
    onceAt('Идём в лагерь', () => camp, 8, () => ({ kind: 'upgrade' }));
  };
  if (app.state.level !== 1) return go();
  const dialog = /** @type {HTMLDialogElement} */ (byId('raid-warning'));
  byId('btn-raid-go').onclick = () => {
    dialog.close();
    go();
  };
  dialog.showModal();
}

function wire() {
  wireLoginForm(startGame);
  onSessionEnd((message) => {
    minimap.save(true);
    showLogin(message);
  });
  byId('btn-logout').addEventListener('click', () => void logout());
  byId('task-cancel').addEventListener('click', () => {
    app.task = null;
    app.path = [];
    app.progress = null;
    renderTask();
  });

  /** @param {string} name @param {'rest' | 'raid'} wait @param {() => void} fn */
  const unlessWaiting = (name, wait, fn) => () => {
    const left = waits.left(wait);
    if (left) return addNotice(`${name}: ещё ${clockText(left)}`, true);
    fn();
  };
  const buttons = /** @type {Record<string, () => void>} */ ({
    'btn-eat': () => (app.state.hp >= 100 ? addNotice('У вас полное здоровье', true) : actNow({ kind: 'eat' })),
    'btn-rest': unlessWaiting('Отдых', 'rest', () => {
      if (app.state.hp >= 100) return addNotice('Здоровье полное: отдых не нужен', true);
      if ((app.state.stock.food ?? 0) < 1) return addNotice('Для отдыха нужна одна еда', true);
      serviceAt('fire', 3.3, 'Идём к костру', { kind: 'rest' }, 'Нет костра');
    }),
    'btn-cook': () => serviceAt('cook', 3.3, 'Идём на кухню', { kind: 'cook' }, 'Сначала постройте кухню'),
    'btn-smelt-copper': () => serviceAt('forge', 3.3, 'Идём в кузницу', { kind: 'smelt', item: 'copper' }, 'Нет кузницы'),
    'btn-smelt-iron': () => serviceAt('forge', 3.3, 'Идём в кузницу', { kind: 'smelt', item: 'iron' }, 'Нет кузницы'),
    'btn-recruit-worker': () => serviceAt('tent', 3.6, 'Идём к палатке', { kind: 'recruit', item: 'worker' }, 'Нужна палатка'),
    'btn-recruit-guard': () => serviceAt('barracks', 3.6, 'Идём к казарме', { kind: 'recruit', item: 'guard' }, 'Нужна казарма'),
    'btn-recruit-soldier': () => serviceAt('barracks', 3.6, 'Идём к казарме', { kind: 'recruit', item: 'soldier' }, 'Нужна казарма'),
    'btn-alert': () => serviceAt('tower', 3.4, 'Идём к вышке', { kind: 'alert' }, 'Нужна вышка'),
    'btn-defend': () => (app.state?.enemy ? defend() : addNotice('Лазутчика нет', true)),
    'btn-upgrade': () => upgrade(),
    'btn-pvp': () => actNow({ kind: 'pvp', enabled: !app.state.pvp }),
    'btn-cave': () => caveAction(),
    'btn-buy': () => frontierAction('buy'),
    'btn-sell': () => frontierAction('sell'),
    'btn-raid': unlessWaiting('Вылазка', 'raid', () => frontierAction('raid')),
    'btn-home': () => {
      if (!surface()) return caveAction();
      app.task = null;
      renderTask();
      map.recentre();
      walkTo(app.state.camp);
    },
    'btn-market': () => {
      byId('market-error').textContent = '';
      /** @type {HTMLDialogElement} */ (byId('market')).showModal();
    },
    'btn-offer': () => placeOffer(),
  });
  for (const [id, fn] of Object.entries(buttons)) {
    byId(id).addEventListener('click', () => {
      if (app.state && !app.paused) fn();
    });
  }
  byId('btn-market-close').addEventListener('click', () => /** @type {HTMLDialogElement} */ (byId('market')).close());
  byId('btn-raid-cancel').addEventListener('click', () => /** @type {HTMLDialogElement} */ (byId('raid-warning')).close());
  byId('btn-guide').addEventListener('click', () => hideGuide(false));
  for (const id of ['offer-give', 'offer-want']) {
    fill(byId(id), ...GOODS.map((g) => el('option', { value: g }, say(ITEMS, g))));
  }
  /** @type {HTMLSelectElement} */ (byId('offer-want')).value = 'coins';

  wireMapInput(map);
  const mini = /** @type {HTMLCanvasElement} */ (byId('minimap'));
  mini.addEventListener('click', (e) => {
    const s = app.state;
    if (!s || app.paused || !surface()) return;
    const r = mini.getBoundingClientRect();
    const to = minimap.pointAt({ x: s.x, z: s.z }, (e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height);
    walkFar('Идём к отмеченному месту', to);
  });
  byId('btn-minimap-scale').addEventListener('click', () => {
    minimap.whole = !minimap.whole;
    if (minimap.whole) void refreshDirectory(true);
    byId('btn-minimap-scale').textContent = minimap.whole ? 'Рядом' : 'Весь мир';
    requestDraw();
  });
  setPainter(paint);
  if (matchMedia('(pointer: coarse)').matches) markTouch();
  renderBuildMenu();
  wireDirectory(walkFar);
  wireChat();
}

wire();
const stored = storedSession();
if (stored.token) startGame(stored.token, stored.since);
else showLogin('');
