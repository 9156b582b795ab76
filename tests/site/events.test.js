// What the page tells the player, derived from two snapshots, and the small rules around it: the
// guide's goals, the session-end reasons, the waits on buttons and the direction arrows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Cooldowns, clockText } from '../../site/assets/limits.js';
import { coinsText, eventText, fullGoods, newMessages, openInvites, openingEvents, snapshotEvents } from '../../site/assets/events.js';
import { GOALS, advance } from '../../site/assets/guide.js';
import { arrow } from '../../site/assets/others.js';
import { SESSION_MS, pauseText, sessionEndText } from '../../site/assets/session.js';
import { mapWords } from '../../site/assets/describe.js';
import { setRules } from '../../site/assets/rules.js';

setRules(JSON.parse(readFileSync(new URL('./rules_document.json', import.meta.url), 'utf8')));

const CAMP = { x: 500.5, z: 700.5 };

/** A snapshot of a player standing at the camp, with two idle workers. @param {Record<string, any>} [over] */
function snap(over = {}) {
  return {
    login: 'me', name: 'Me', x: CAMP.x, z: CAMP.z, camp: CAMP, cave: { x: 0, z: 0 }, hp: 100, level: 2,
    stock: { wood: 24, stone: 15, food: 12, coins: 6 }, capacity: 110, pvp: false, enemy: null,
    buildings: [{ kind: 'fire', x: CAMP.x + 2, z: CAMP.z }],
    units: [
      { name: 'Мира', role: 'worker', job: 'idle', task: 'rest', hp: 100, cargo: '', amount: 0, x: CAMP.x, z: CAMP.z },
      { name: 'Лес', role: 'guard', job: 'patrol', task: 'patrol', hp: 100, cargo: '', amount: 0, x: CAMP.x, z: CAMP.z },
    ],
    players: [], camps: [], offers: [], messages: [], used: {}, notice: '',
    ...over,
  };
}
const enemyAt = (/** @type {number} */ dx, /** @type {number} */ hp = 72) => ({ x: CAMP.x + dx, z: CAMP.z, hp, next: 0 });
const away = { x: CAMP.x + 20, z: CAMP.z + 5 };
const offer = { id: 'a1', owner: 'me', give: 'wood', amount: 2, want: 'coins', price: 1, at: 5 };

test('events between two snapshots', () => {
  /** @type {[string, any, any, Record<string, any>, string[]][]} */
  const cases = [
    ['nothing changed', snap(), snap(), {}, []],
    ['an invader beside the player strikes', snap({ hp: 30, enemy: enemyAt(1) }), snap({ hp: 15, enemy: enemyAt(1) }), {},
      ['Лазутчик ударил вас: −15 здоровья, осталось 15.']],
    ['the invader knocks the player out: back at camp, coins lost, raid over',
      snap({ hp: 15, enemy: enemyAt(1) }), snap({ hp: 100, stock: { ...snap().stock, coins: 3 } }), {},
      ['Вас сбил с ног лазутчик. Вы очнулись в лагере, потеряно: 3 монеты.', 'Набег окончен: лазутчик ушёл. Следующий — не раньше чем через 90 с.']],
    ['a duellist knocks out a player with 1 coin far from camp',
      snap({ ...away, hp: 10, stock: { ...snap().stock, coins: 1 }, players: [{ login: 'bob', name: 'Bob', x: away.x + 1, z: away.z, pvp: true, hp: 90 }] }),
      snap({ hp: 100, stock: { ...snap().stock, coins: 0 } }), {},
      ['Вас сбил с ног игрок Bob. Вы очнулись в лагере, потеряно: 1 монета.']],
    ['a duel hit names the striker', snap({ ...away, players: [{ login: 'bob', name: 'Bob', x: away.x + 2, z: away.z, pvp: true, hp: 90 }] }),
      snap({ ...away, hp: 84, players: [{ login: 'bob', name: 'Bob', x: away.x + 2, z: away.z, pvp: true, hp: 90 }] }), {},
      ['Вас ударил игрок Bob: −16 здоровья, осталось 84.']],
    ['a lost raid on a post is already told by its notice', snap({ ...away, hp: 100 }), snap({ ...away, hp: 65 }),
      { kind: 'frontier' }, []],
    ['eating at the camp centre is no knock-out', snap({ hp: 80 }), snap({ hp: 100, stock: { ...snap().stock, food: 10 } }),
      { kind: 'eat' }, []],
    ['a raid starts', snap(), snap({ enemy: enemyAt(13) }), {}, ['Набег! Лазутчик идёт к лагерю: он бьёт вас и крадёт еду.']],
    ['a raid called from the tower is told by its notice', snap(), snap({ enemy: enemyAt(13) }),
      { kind: 'alert' }, []],
    ['the squad beats the invader', snap({ ...away, enemy: enemyAt(5, 10) }), snap({ ...away, stock: { ...snap().stock, coins: 9 } }), {},
      ['Отряд отбил набег: +3 монеты. Следующий — не раньше чем через 90 с.']],
    ['a guard goes down and comes back', snap(), snap({ units: [snap().units[0], { ...snap().units[1], hp: -5, task: 'down' }] }), {},
      ['Лазутчик ранил: Лес (страж). Вернётся в лагерь через 14 с.']],
    ['an offer leaving the board is told by the news route, not guessed', snap({ offers: [offer] }), snap(), {}, []],
    ['food falls below the warning line', snap({ stock: { ...snap().stock, food: 4 } }), snap({ stock: { ...snap().stock, food: 3 } }), {},
      ['Еда кончается: осталось 3. Без еды работники голодают и встают. Поставьте работника «Собирать еду», готовьте на кухне или купите еду на заставе.']],
    ['food already low is not told again', snap({ stock: { ...snap().stock, food: 2 } }), snap({ stock: { ...snap().stock, food: 1 } }), {}, []],
    ['an admin message arrives', snap({ messages: [{ text: 'старое', at: 1 }] }),
      snap({ messages: [{ text: 'старое', at: 1 }, { text: 'Привет', at: 9 }] }), {}, ['Сообщение администрации: Привет']],
    ['relations in sight are told by the news route, not guessed', snap({ camps: [{ login: 'bob', name: 'Bob', relation: 'invite', camp: away, buildings: [] }] }),
      snap({ camps: [{ login: 'bob', name: 'Bob', relation: 'ally', camp: away, buildings: [] }] }), {}, []],
    ['a carrier cannot unload into a nearly full store', snap({ stock: { ...snap().stock, wood: 108 } }),
      snap({ stock: { ...snap().stock, wood: 108 }, units: [{ ...snap().units[0], task: 'returning', cargo: 'wood', amount: 4 }, snap().units[1]] }), {},
      ['Склад полон: древесина 108 из 110. Работники ждут у склада — потратьте запас или постройте ещё склад (+120).']],
  ];
  for (const [name, prev, next, ctx, want] of cases) {
    assert.deepEqual(snapshotEvents(prev, next, ctx).map((e) => e.text), want, name);
  }
  assert.deepEqual(snapshotEvents(null, snap({ hp: 5 })), [], 'the first snapshot has nothing to compare with');
  assert.deepEqual(snapshotEvents(snap(), snap({ login: 'other' })), [], 'another login is a new session');
});

test('what a session opens with: low food and a full store, nothing else', () => {
  assert.deepEqual(openingEvents(snap({ hp: 20, enemy: enemyAt(1) })), []);
  assert.deepEqual(openingEvents(snap({ stock: { stone: 110, food: 2 } })).map((e) => e.text), [
    'Еда кончается: осталось 2. Без еды работники голодают и встают. Поставьте работника «Собирать еду», готовьте на кухне или купите еду на заставе.',
    'Склад полон: камень 110 из 110. Работники ждут у склада — потратьте запас или постройте ещё склад (+120).',
  ]);
  assert.deepEqual(openingEvents(snap({ stock: { food: 0 }, units: [] })), [], 'a camp without units has no one to feed');
});

test('news events in words, naming the other player; unknown kinds stay silent', () => {
  /** @type {[any, string | null][]} */
  const cases = [
    [{ kind: 'invited', who: 'bob', name: 'Bob' }, 'Bob приглашает вас в союз. Ответьте в разделе «Приглашения».'],
    [{ kind: 'allianceMade', who: 'bob', name: 'Bob' }, 'Bob принял ваш союз: вы союзники.'],
    [{ kind: 'allianceEnded', who: 'bob', name: 'Bob' }, 'Bob разорвал союз с вами.'],
    [{ kind: 'duelLost', who: 'bob', name: 'Bob' }, 'Дуэль проиграна: вас победил Bob.'],
    [{ kind: 'duelWon', who: 'bob', name: 'Bob' }, 'Дуэль выиграна: Bob отступил в лагерь.'],
    [{ kind: 'offerTaken', who: 'eve', name: 'Eve', id: 'a1', item: 'wood', amount: 2, want: 'coins', price: 1 },
      'Eve принял ваше предложение: вы получили 1 монеты за 2 древесина.'],
    [{ kind: 'gift', item: 'food', amount: 20 }, 'Администратор выдал вам: еда × 20.'],
    [{ kind: 'resumed' }, 'Игра снова открыта.'],
    [{ kind: 'message' }, null],
    [{ kind: 'somethingNew' }, null],
  ];
  for (const [e, want] of cases) assert.equal(eventText(e)?.text ?? null, want, e.kind);
  const relations = [
    { login: 'bob', name: 'Bob', relation: 'incoming', camp: away }, { login: 'eve', name: 'Eve', relation: 'ally', camp: away },
    { login: 'kim', name: 'Kim', relation: 'incoming', camp: away },
  ];
  assert.deepEqual(openInvites(relations, new Set(['kim'])).map((r) => r.login), ['bob'], 'only invitations not turned down');
});

test('the map in words: place against the camp, the nearest camp, threats', () => {
  const camps = [{ login: 'far', name: 'Far', x: CAMP.x + 300, z: CAMP.z }, { login: 'bob', name: 'Bob', x: CAMP.x, z: CAMP.z - 50 }];
  assert.deepEqual(mapWords(snap(), camps), { place: 'Вы у центра своего лагеря. Ближайший лагерь — Bob: 50 м к северу.', threats: 'Угроз не видно.' });
  assert.deepEqual(mapWords(snap({ x: CAMP.x + 10, enemy: enemyAt(13, 40) }), []),
    { place: 'Вы в 10 м к востоку от своего лагеря.', threats: 'Угрозы: лазутчик, 40 здоровья, 3 м к востоку.' });
  assert.equal(mapWords(snap({ cave: { x: 3, z: 4 } }), []).place, 'Вы в пещере.');
});

test('messages new to a list that keeps only the last 30', () => {
  const list = Array.from({ length: 30 }, (_, i) => ({ text: `m${i}`, at: i }));
  const later = [...list.slice(2), { text: 'm30', at: 30 }, { text: 'm31', at: 31 }];
  assert.deepEqual(newMessages(list, later).map((m) => m.text), ['m30', 'm31']);
  assert.deepEqual(newMessages(list, list), []);
  assert.deepEqual(newMessages([], list.slice(0, 1)).map((m) => m.text), ['m0']);
});

test('goods the store cannot take more of; coins never count', () => {
  assert.deepEqual(fullGoods(snap({ stock: { wood: 110, coins: 500 } })), ['wood']);
  assert.deepEqual(fullGoods(snap({ stock: { food: 106 }, units: [{ task: 'returning', cargo: 'food', amount: 4 }] })), []);
  assert.deepEqual(fullGoods(snap({ stock: { food: 107 }, units: [{ task: 'returning', cargo: 'food', amount: 4 }] })), ['food']);
});

test('coins in Russian', () => {
  for (const [n, text] of /** @type {[number, string][]} */ ([[0, '0 монет'], [1, '1 монета'], [3, '3 монеты'], [5, '5 монет'], [11, '11 монет'], [21, '21 монета'], [112, '112 монет']])) {
    assert.equal(coinsText(n), text);
  }
});

test('the guide moves past every goal already done and counts wood from when its goal began', () => {
  const progress = { step: 0, wood: 24 };
  assert.equal(advance(snap(), progress), 0);
  assert.equal(advance(snap({ stock: { wood: 27 } }), progress), 1, 'a felled tree ends the first goal');
  assert.equal(progress.wood, 27);
  const tent = { kind: 'tent', x: 0, z: 0 };
  const working = [{ ...snap().units[0], job: 'gather' }];
  assert.equal(advance(snap({ stock: { wood: 10 }, buildings: [tent], units: working, level: 1 }), progress), 3, 'tent and jobs done at once');
  const cook = { kind: 'cook', x: 0, z: 0 };
  assert.equal(advance(snap({ buildings: [tent, cook], units: [{ ...working[0], job: 'cook' }], level: 2 }), progress), 5,
    'after the upgrade the guide goes on: guards before the first raid');
  const guard = { ...snap().units[1], role: 'guard', job: 'patrol' };
  const forager = { ...working[0], job: 'forage' };
  assert.equal(advance(snap({ buildings: [tent, cook], units: [forager, guard], level: 2 }), progress), 7, 'a guard and a forager');
  const mine = { ...offer, owner: 'me' };
  assert.equal(advance(snap({ buildings: [tent, cook, { kind: 'store', x: 0, z: 0 }], units: [forager, guard], offers: [mine], level: 2 }), progress),
    GOALS.length - 1, 'a store and an offer on the board; the closing word waits to be read');
});

test('why a session ended', () => {
  const since = 1_000_000;
  assert.equal(sessionEndText(403, since, since + 1000), 'Аккаунт заблокирован администратором.');
  assert.match(sessionEndText(401, since, since + SESSION_MS), /^Сеанс истёк/);
  assert.match(sessionEndText(401, since, since + 60_000), /^Сеанс завершён: в аккаунт вошли в другом окне/);
  assert.equal(sessionEndText(401, 0, since), 'Войдите в аккаунт.');
  const paused = 'Многопользовательская игра приостановлена';
  assert.equal(pauseText(paused, false), paused);
  assert.equal(pauseText(paused, null), paused);
  assert.match(pauseText(paused, true), /^Администратор закрыл вам сетевую игру/);
});

test('waits count down from their start and never run negative', () => {
  let now = 0;
  const waits = new Cooldowns(() => now);
  assert.equal(waits.left('rest'), 0);
  waits.start('rest', 12);
  now = 100;
  assert.equal(waits.left('rest'), 12);
  now = 11_001;
  assert.equal(waits.left('rest'), 1);
  now = 12_000;
  assert.equal(waits.left('rest'), 0);
  assert.equal(waits.running(), false);
  waits.fromServer({ defence: 1090, raid: 1000, rest: 900 }, 1000);
  assert.equal(clockText(waits.left('defence')), '1:30', 'the server\'s moments are read against its own now');
  assert.equal(waits.left('raid'), 0, 'a moment at the server\'s now is ready');
  assert.equal(waits.left('rest'), 0, 'a moment in the past is ready');
  assert.equal(clockText(9), '0:09');
});

test('arrows point as the map shows the world: x to the right, z down', () => {
  for (const [dx, dz, want] of /** @type {[number, number, string][]} */ ([[5, 0, '→'], [-5, 0, '←'], [0, 5, '↓'], [0, -5, '↑'], [3, -3, '↗'], [-3, 3, '↙'], [0.1, 0.1, '•']])) {
    assert.equal(arrow(dx, dz), want, `${dx},${dz}`);
  }
});
