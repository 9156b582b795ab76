// What the snapshot does not carry, from the per-player news route: invitations addressed to the
// player (wherever they stand), the server's waits, and what others did to them (an alliance made
// or ended, a duel's winner, who took their offer, an administrator's gift, a pause and a resume).
// eventText is pure; the rest keeps the cursor and the invitations list of the panel.
import { ITEMS, say } from './texts.js';

/** @typedef {{text: string, bad: boolean}} GameEvent */

/** @param {string} item */
function itemName(item) {
  return say(ITEMS, item).toLowerCase();
}

/**
 * The words for one event of the feed, or null for one the page does not tell (a kind of a newer
 * server, or one the snapshot already tells).
 * @param {any} e @returns {GameEvent | null}
 */
export function eventText(e) {
  const who = e.name || e.who || '';
  switch (e.kind) {
    case 'invited': return { text: `${who} приглашает вас в союз. Ответьте в разделе «Приглашения».`, bad: false };
    case 'inviteWithdrawn': return { text: `${who} отозвал приглашение в союз.`, bad: false };
    case 'allianceMade': return { text: `${who} принял ваш союз: вы союзники.`, bad: false };
    case 'allianceEnded': return { text: `${who} разорвал союз с вами.`, bad: true };
    case 'duelLost': return { text: `Дуэль проиграна: вас победил ${who}.`, bad: true };
    case 'duelWon': return { text: `Дуэль выиграна: ${who} отступил в лагерь.`, bad: false };
    case 'offerTaken':
      return {
        text: `${who} принял ваше предложение: вы получили ${e.price} ${itemName(e.want)} за ${e.amount} ${itemName(e.item)}.`,
        bad: false,
      };
    case 'gift': return { text: `Администратор выдал вам: ${itemName(e.item)} × ${e.amount}.`, bad: false };
    case 'passwordReset': return { text: 'Администратор сменил пароль вашего аккаунта.', bad: true };
    case 'unblocked': return { text: 'Администратор снова открыл вам сетевую игру.', bad: false };
    case 'unbanned': return { text: 'Администратор снял блокировку аккаунта.', bad: false };
    case 'paused': return { text: 'Игра была приостановлена администратором.', bad: true };
    case 'resumed': return { text: 'Игра снова открыта.', bad: false };
    // The message itself arrives with the snapshot and is told from there.
    default: return null;
  }
}

/**
 * The invitations waiting for the player's answer: players who invite them and whom they have
 * not answered, leaving out those the player turned down on this page.
 * @param {any[]} relations the news route's list @param {Set<string>} declined
 */
export function openInvites(relations, declined) {
  return relations.filter((r) => r.relation === 'incoming' && !declined.has(r.login));
}
