// What the page tells the player, derived from two snapshots, and the small rules around it: the
// guide's goals, the session-end reasons, the waits on buttons and the direction arrows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Cooldowns, clockText } from '../../site/assets/cooldowns.js';
import { coinsText, fullGoods, newMessages, openingEvents, snapshotEvents } from '../../site/assets/events.js';
import { GOALS, advance } from '../../site/assets/guide.js';
import { arrow } from '../../site/assets/others.js';
import { SESSION_MS, pauseText, sessionEndText } from '../../site/assets/session.js';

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
      { notice: 'Застава отбила вылазку. Вы потеряли 35 здоровья.' }, []],
    ['eating at the camp centre is no knock-out', snap({ hp: 80 }), snap({ hp: 100, stock: { ...snap().stock, food: 10 } }),
      { notice: 'Здоровье восстановлено.' }, []],
    ['a raid starts', snap(), snap({ enemy: enemyAt(13) }), {}, ['Набег! Лазутчик идёт к лагерю: он бьёт вас и крадёт еду.']],
    ['a raid called from the tower is told by its notice', snap(), snap({ enemy: enemyAt(13) }),
      { notice: 'Вышка засекла лазутчика. Готовьтесь защищать лагерь.' }, []],
    ['the squad beats the invader', snap({ ...away, enemy: enemyAt(5, 10) }), snap({ ...away, stock: { ...snap().stock, coins: 9 } }), {},
      ['Отряд отбил набег: +3 монеты. Следующий — не раньше чем через 90 с.']],
    ['a guard goes down and comes back', snap(), snap({ units: [snap().units[0], { ...snap().units[1], hp: -5, task: 'down' }] }), {},
      ['Лазутчик ранил: Лес (страж). Вернётся в лагерь через 14 с.']],
    ['an offer of the player is taken', snap({ offers: [offer] }), snap(), {},
      ['Ваше предложение приняли: получено монеты × 1 за древесина × 2.']],
    ['an offer the page withdrew is not a trade', snap({ offers: [offer] }), snap(), { cancelled: new Set(['a1']) }, []],
    ['another player\'s offer leaving the board is not told', snap({ offers: [{ ...offer, owner: 'bob' }] }), snap(), {}, []],
    ['an admin message arrives', snap({ messages: [{ text: 'старое', at: 1 }] }),
      snap({ messages: [{ text: 'старое', at: 1 }, { text: 'Привет', at: 9 }] }), {}, ['Сообщение администрации: Привет']],
    ['an invitation shows up, then the alliance', snap({ camps: [{ login: 'bob', name: 'Bob', relation: 'invite', camp: away, buildings: [] }] }),
      snap({ camps: [{ login: 'bob', name: 'Bob', relation: 'ally', camp: away, buildings: [] }, { login: 'eve', name: 'Eve', relation: 'incoming', camp: away, buildings: [] }] }), {},
      ['Bob принял ваш союз.', 'Eve приглашает вас в союз.']],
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

test('what a session opens with: waiting invitations and a full store, nothing else', () => {
  assert.deepEqual(openingEvents(snap({ hp: 20, enemy: enemyAt(1) })), []);
  const camps = [{ login: 'bob', name: 'Bob', relation: 'incoming', camp: away, buildings: [] }, { login: 'eve', name: 'Eve', relation: 'ally', camp: away, buildings: [] }];
  assert.deepEqual(openingEvents(snap({ camps, stock: { stone: 110 } })).map((e) => e.text),
    ['Bob приглашает вас в союз.', 'Склад полон: камень 110 из 110. Работники ждут у склада — потратьте запас или постройте ещё склад (+120).']);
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
  assert.equal(advance(snap({ buildings: [tent, { kind: 'cook', x: 0, z: 0 }], units: [{ ...working[0], job: 'cook' }], level: 2 }), progress), GOALS.length);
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
  waits.start('rest');
  now = 100;
  assert.equal(waits.left('rest'), 12);
  now = 11_001;
  assert.equal(waits.left('rest'), 1);
  now = 12_000;
  assert.equal(waits.left('rest'), 0);
  assert.equal(waits.running(), false);
  waits.start('defense');
  assert.equal(clockText(waits.left('defense')), '1:30');
  assert.equal(clockText(9), '9 с');
});

test('arrows point as the map shows the world: x to the right, z down', () => {
  for (const [dx, dz, want] of /** @type {[number, number, string][]} */ ([[5, 0, '→'], [-5, 0, '←'], [0, 5, '↓'], [0, -5, '↑'], [3, -3, '↗'], [-3, 3, '↙'], [0.1, 0.1, '•']])) {
    assert.equal(arrow(dx, dz), want, `${dx},${dz}`);
  }
});
