// The player's page: starts and ends sessions, wires the panel's buttons to tasks and actions, and
// paints the map and the overview whenever something asked for it. The login form is start.js's;
// the chat, the player directory, the invitations, the first-session guide, the map's spoken
// description and the confirm dialog are brought once the game is on screen.
import { byId, closeDialogs, el, fill, show } from './dom.js';
import { resetLink } from './connection.js';
import { addNotice, forgetPlay, openFeed } from './feed.js';
import { markTouch, wireKeys, wireMapInput } from './input.js';
import { loop, onGameShown, onSessionEnd, resetLoop } from './loop.js';
import { MapView } from './map.js';
import { Minimap } from './minimap.js';
import { knownCamps, resetOthersView } from './others.js';
import { cancelBuild, placeOffer, renderBuildMenu, renderTask, resetPanel, setStatus } from './panel.js';
import { loadRules, rules } from './rules.js';
import { endSession, showLoginForm, storedSession } from './session.js';
import { app, actNow, later, requestDraw, resetApp, setPainter, surface, waits } from './state.js';
import {
  build, caveAction, defend, frontierAction, onceAt, placementProblem, serviceAt, walkFar, walkTo,
} from './tasks.js';
import { BUILDINGS, ITEMS, costText, ordered, say } from './texts.js';

const map = new MapView(/** @type {HTMLCanvasElement} */ (byId('map')));
const minimap = new Minimap(/** @type {HTMLCanvasElement} */ (byId('minimap')));

/**
 * The parts brought after the game is on screen; null until they have come.
 * @type {{chat: typeof import('./chat.js'), directory: typeof import('./directory.js'),
 *   invites: typeof import('./invites.js'), guide: typeof import('./guide.js'), describe: typeof import('./describe.js')} | null}
 */
let parts = null;
/** Whether they were asked for; after a failed fetch the next session asks again. */
let partsAsked = false;

/** Brings the parts the first screen does without, wires them and lets them catch up. */
async function bringParts() {
  partsAsked = true;
  try {
    const [chat, directory, invites, guide, describe] = await Promise.all([
      import('./chat.js'), import('./directory.js'), import('./invites.js'), import('./guide.js'), import('./describe.js'),
      import('./confirm.js'),
    ]);
    parts = { chat, directory, invites, guide, describe };
  } catch {
    return;
  }
  const { chat, directory, invites, guide } = parts;
  later.followGuide = guide.followGuide;
  later.renderInvites = invites.renderInvites;
  byId('btn-guide').addEventListener('click', () => guide.hide(false));
  chat.resetChat(app.token);
  chat.wireChat();
  // The first answer is the history: asked at once, so that what is written from now on counts as unread.
  void chat.pollChat();
  directory.wireDirectory(walkFar);
  if (app.state) {
    guide.followGuide(app.state);
    invites.renderInvites();
  }
  requestDraw();
}

/** @param {string} message */
function showLogin(message) {
  // A new generation tells a loop still running that its game is over.
  resetApp({ token: app.token, generation: app.generation + 1 });
  // Nothing of the game may stay over the login form and hide the reason the session ended.
  closeDialogs();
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

/** Starts a game session and shows the game. @param {string} token @param {number} since */
export function startGame(token, since) {
  resetApp({ token, since, running: true, generation: app.generation + 1 });
  show(byId('login'), false);
  show(byId('game'), true);
  byId('game').classList.remove('paused');
  show(byId('paused'), false);
  waits.clear();
  map.recentre();
  setStatus('');
  resetLink();
  // A new session starts with a clean panel: nothing of an earlier login stays on screen.
  resetPanel();
  resetOthersView();
  if (!parts) partsAsked = false;
  if (parts) {
    parts.guide.resetGuideView();
    parts.invites.resetInvites();
    parts.directory.resetDirectory();
    parts.chat.resetChat(token);
  }
  resetLoop();
  // ...but for the events this tab kept for the same player (a reload, a restarted server).
  openFeed(storedSession().login);
  renderTask();
  const generation = app.generation;
  // Every number the page shows comes from the server's rules: the loop starts once they are in.
  void loadRules(() => generation === app.generation).then(() => {
    if (generation !== app.generation) return;
    wireGoods();
    renderBuildMenu();
    void loop(generation);
  });
}

let goodsWired = false;
/** The market's item lists, from the rules' goods. */
function wireGoods() {
  if (goodsWired) return;
  goodsWired = true;
  for (const id of ['offer-give', 'offer-want']) {
    fill(byId(id), ...ordered(rules().goods).map((g) => el('option', { value: g }, say(ITEMS, g))));
  }
  /** @type {HTMLSelectElement} */ (byId('offer-want')).value = 'coins';
}

function paint() {
  const s = app.state;
  if (!app.running || !s) return;
  /** @type {import('./map.js').View['preview']} */
  let preview = null;
  if (app.buildKind && app.pointer) {
    const why = placementProblem(app.buildKind, app.pointer);
    preview = { kind: app.buildKind, x: app.pointer.x, z: app.pointer.z, ok: why === '', why };
  }
  const says = byId('preview');
  show(says, !!preview);
  const text = preview ? `${say(BUILDINGS, preview.kind)}: ${preview.why || 'можно строить здесь'}` : '';
  if (says.textContent !== text) says.textContent = text;
  says.classList.toggle('bad', !!preview?.why);
  map.draw(s, { path: app.path, preview, progress: app.progress, pointer: app.pointer });
  minimap.open(s.seed, s.login);
  if (surface()) minimap.explore(s);
  const lo = map.toWorld(0, 0), hi = map.toWorld(map.canvas.width, map.canvas.height);
  app.view = { x0: lo.x, z0: lo.z, x1: hi.x, z1: hi.z };
  const known = knownCamps();
  minimap.draw(s, (parts ? parts.directory.campsToMark(known) : known).filter((c) => c.login !== s.login), app.view);
  parts?.describe.describeMap(s, known);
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
  byId('raid-pause').textContent = String(rules().cooldowns.campRaid);
  byId('btn-raid-go').onclick = () => {
    dialog.close();
    go();
  };
  dialog.showModal();
}

/** Stops the walk and the task in progress. */
function cancelTask() {
  app.task = null;
  app.path = [];
  app.progress = null;
  renderTask();
}

/** A sortie may cost health: the player sees the odds and the price first. */
async function sortie() {
  const s = app.state, raid = rules().frontier.raid;
  const tower = s.buildings.some((/** @type {any} */ b) => b.kind === 'tower');
  const chance = Math.min(100, raid.chancePerLevel * s.level + (tower ? raid.chanceTower : raid.chanceBase));
  const { ask } = await import('./confirm.js');
  const ok = await ask('Вылазка на заставу',
    `Удача (шанс ${chance}% и ещё ${raid.chancePerSoldier}% за каждого бойца рядом с вами): ${costText(raid.win)}. `
    + `Неудача: −${raid.lossHealth} здоровья; без здоровья отряд отступит в лагерь, потеряв до трёх монет. `
    + `Следующая вылазка — не раньше чем через ${rules().cooldowns.postRaid} с.`, 'На вылазку');
  if (ok && app.state && !app.paused) frontierAction('raid');
}

function wire() {
  // The game is on screen: now the parts it did without.
  onGameShown(() => {
    if (!partsAsked) void bringParts();
  });
  onSessionEnd((message) => {
    minimap.save(true);
    showLogin(message);
  });
  byId('btn-logout').addEventListener('click', () => void logout());
  byId('task-cancel').addEventListener('click', () => cancelTask());
  byId('build-cancel').addEventListener('click', () => cancelBuild());
  byId('btn-build-here').addEventListener('click', () => {
    if (app.buildKind && app.spot && !app.spot.problem) build(app.buildKind, app.spot);
  });

  // A service is asked for a little inside its reach, so a step of rounding does not fail it.
  const reach = (/** @type {string} */ service) => rules().services[service].reach - 0.4;
  const recruitAt = (/** @type {string} */ role) =>
    serviceAt(rules().recruit[role].at, rules().services.recruit.reach - 0.4, 'Идём нанимать', { kind: 'recruit', item: role }, 'Нет нужной постройки');
  // A button is enabled only when the rules let its action succeed now (panel.js); a click on an
  // enabled one walks where the action is done and does it.
  const buttons = /** @type {Record<string, () => void>} */ ({
    'btn-eat': () => actNow({ kind: 'eat' }),
    'btn-rest': () => serviceAt('fire', reach('rest'), 'Идём к костру', { kind: 'rest' }, 'Нет костра'),
    'btn-cook': () => serviceAt('cook', reach('cook'), 'Идём на кухню', { kind: 'cook' }, 'Нет кухни'),
    'btn-smelt-copper': () => serviceAt('forge', reach('smelt'), 'Идём в кузницу', { kind: 'smelt', item: 'copper' }, 'Нет кузницы'),
    'btn-smelt-iron': () => serviceAt('forge', reach('smelt'), 'Идём в кузницу', { kind: 'smelt', item: 'iron' }, 'Нет кузницы'),
    'btn-recruit-worker': () => recruitAt('worker'),
    'btn-recruit-guard': () => recruitAt('guard'),
    'btn-recruit-soldier': () => recruitAt('soldier'),
    'btn-alert': () => serviceAt('tower', reach('alert'), 'Идём к вышке', { kind: 'alert' }, 'Нет вышки'),
    'btn-defend': () => defend(),
    'btn-upgrade': () => upgrade(),
    'btn-pvp': () => actNow({ kind: 'pvp', enabled: !app.state.pvp }),
    'btn-cave': () => caveAction(),
    'btn-buy': () => frontierAction('buy'),
    'btn-sell': () => frontierAction('sell'),
    'btn-raid': () => void sortie(),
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
    if (minimap.whole) void parts?.directory.refreshDirectory(true);
    byId('btn-minimap-scale').textContent = minimap.whole ? 'Рядом' : 'Весь мир';
    requestDraw();
  });
  setPainter(paint);
  if (matchMedia('(pointer: coarse)').matches) markTouch();
  wireKeys({ cancelTask });
}

wire();
