// What the server counts for each player, as the page mirrors it: its waits, and the movement
// budget its polls refill.
//
// Waits the server keeps: the rest at the fire, the raid on a frontier post and the camp's
// defence (an alert, and the earliest next raid). Their end moments come from the news route as
// the server's own Unix seconds beside its "now", and are kept on the page's clock, so a wrong
// clock on the player's machine does not shift them.

/** The waits the page shows, by the news route's names. */
export const WAIT_NAMES = /** @type {const} */ (['rest', 'raid', 'defence']);
/** @typedef {typeof WAIT_NAMES[number]} WaitName */

export class Cooldowns {
  /** @param {() => number} [clock] ms */
  constructor(clock = () => performance.now()) {
    this.clock = clock;
    /** @type {Map<string, number>} moment (ms, page clock) each wait ends */
    this.until = new Map();
  }

  /** A wait of `seconds` from now. @param {WaitName} name @param {number} seconds */
  start(name, seconds) {
    this.until.set(name, this.clock() + seconds * 1000);
  }

  /**
   * Takes the server's end moments: `ends` in its Unix seconds, `now` its own second.
   * @param {Partial<Record<WaitName, number>>} ends @param {number} now
   */
  fromServer(ends, now) {
    for (const name of WAIT_NAMES) {
      const end = ends[name];
      if (typeof end === 'number') this.start(name, Math.max(0, end - now));
    }
  }

  /** Whole seconds left of a wait, 0 when over or never started. @param {WaitName} name */
  left(name) {
    const end = this.until.get(name);
    if (end === undefined) return 0;
    const ms = end - this.clock();
    return ms > 0 ? Math.ceil(ms / 1000) : 0;
  }

  /** Whether any wait is still running. */
  running() {
    const now = this.clock();
    for (const end of this.until.values()) if (end > now) return true;
    return false;
  }

  clear() {
    this.until.clear();
  }
}

/** "0:42" for 42 seconds, "1:05" for 65. @param {number} seconds */
export function clockText(seconds) {
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}

// The client's model of the server's movement budget. The server refills the budget at 6 units a
// second of the time between two polls' arrivals, holds at most 4, starts a fresh process's first
// poll at 1 and ignores a move longer than the budget, whole. A move it ignores costs a round trip,
// so the client asks only for what it has surely earned: a lower bound of the budget that still
// grows at the server's own pace whatever the round trip.
//
// The refill runs between the polls' arrivals at the server, which the client never sees. With a
// steady network two arrivals lie as far apart as the two sendings; what can shift an arrival is
// the part of a round trip above the least one seen lately, when it was spent on the way out. So
// the server's handling of a poll is placed at its sending plus a share of that excess plus a
// small slack, never after its answer came: a round trip of 800 ms then loses nothing, where
// counting from the answer would lose all of it. The share starts at a half, falls while the
// server takes every move (delays on the way back, as Chrome's emulation puts them, cost nothing)
// and goes to the whole excess at once after a refused move.

export const REFILL_PER_SECOND = 6;
export const BUDGET_MAX = 4;
/** Kept back from every estimate, so rounding never tips a move over the budget. */
const MARGIN = 0.05;
/** Doubt (ms) about when the server handled a poll, beyond what the round trips show. */
const SLACK_MIN = 15;
const SLACK_MAX = 1000;
/** Round trips remembered for the least one: a changed network is learnt within this many polls. */
const TRIPS = 10;
/** Bounds of the share of a round trip's excess counted as spent on the way to the server. */
const SHARE_MIN = 0.25;
const SHARE_START = 0.5;

export class MoveBudget {
  constructor() {
    /** Budget known to remain after the server handled the last answered poll. */
    this.credit = 0;
    /** Client moment (ms) from which the server surely refills; null before the first answer. */
    this.anchor = /** @type {number | null} */ (null);
    /** Recent round trips (ms), oldest first. @type {number[]} */
    this.trips = [];
    this.slack = SLACK_MIN;
    this.share = SHARE_START;
    /** Moves the server did not take. */
    this.refused = 0;
  }

  /** Budget safely available to a poll sent at `now` (ms). @param {number} now */
  available(now) {
    if (this.anchor === null) return 0;
    const refill = (REFILL_PER_SECOND * Math.max(0, now - this.anchor)) / 1000;
    return Math.max(0, Math.min(BUDGET_MAX, this.credit + refill) - MARGIN);
  }

  /**
   * Books an answered poll.
   * @param {number} sentAt when the poll left (ms) @param {number} now when its answer came (ms)
   * @param {number} spent length of the move sent with it (0 for none)
   * @param {boolean} asExpected the answer shows the position the move (or no move) should give
   */
  polled(sentAt, now, spent, asExpected) {
    const trip = Math.max(0, now - sentAt);
    this.trips.push(trip);
    if (this.trips.length > TRIPS) this.trips.shift();
    const least = Math.min(...this.trips);
    if (this.anchor === null || !asExpected) {
      // Unknown budget (first answer, or a move not taken or a position changed by the server):
      // start again from nothing, and doubt the network's timing more if a move was refused.
      if (this.anchor !== null && spent > 0) {
        this.refused++;
        this.slack = Math.min(SLACK_MAX, this.slack * 2 + trip / 4);
        this.share = 1;
      }
      this.credit = 0;
    } else {
      this.credit = Math.max(0, this.available(sentAt) + MARGIN - spent);
      if (spent > 0) {
        this.slack = Math.max(SLACK_MIN, this.slack * 0.97);
        this.share = Math.max(SHARE_MIN, this.share - 0.02);
      }
    }
    this.anchor = Math.min(now, sentAt + this.share * (trip - least) + this.slack);
  }

  /**
   * The server emptied the budget (cave, respawn) at some moment up to `now` (ms), or a poll's
   * fate is unknown.
   * @param {number} now
   */
  reset(now) {
    this.credit = 0;
    if (this.anchor === null || this.anchor < now) this.anchor = now;
  }
}
