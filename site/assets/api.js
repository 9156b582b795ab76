// The JSON API as the pages use it: one request at a time through a pacer that keeps every player
// well under the server's limit of 220 game requests a minute, polls and actions together.

/** A request that the server refused, with its status and its own error text. */
export class ApiError extends Error {
  /** @param {number} status @param {string} message */
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/**
 * A request that found no server: no connection, no answer in time, or a gateway's own error
 * page in place of the server's answer. Whether the server carried it out is unknown.
 */
export class Unreachable extends Error {
  constructor() {
    super('Нет связи с сервером');
  }
}

/**
 * A sliding window of request moments. The server counts in fixed windows, and any fixed window
 * lies inside some sliding one, so a sliding limit below the server's is always safe.
 */
export class Pacer {
  /** @param {number} limit @param {number} windowMs @param {() => number} [clock] */
  constructor(limit, windowMs, clock = () => performance.now()) {
    this.limit = limit;
    this.windowMs = windowMs;
    this.clock = clock;
    /** @type {number[]} */
    this.moments = [];
  }

  /** Milliseconds to wait before one more request fits; 0 when it fits now. */
  delay() {
    const now = this.clock();
    while (this.moments.length && now - this.moments[0] >= this.windowMs) this.moments.shift();
    if (this.moments.length < this.limit) return 0;
    return this.moments[0] + this.windowMs - now + 1;
  }

  /** Counts one request now. */
  take() {
    this.moments.push(this.clock());
  }
}

/** A request that hangs longer than this is given up, so the page never waits for ever. */
const TIMEOUT_MS = 15000;
/** Statuses a reverse proxy gives when the server behind it does not answer. */
const GATEWAY = new Set([502, 503, 504]);

/** Shown beside an action that was carried out while the server could not write the world. */
export const UNSAVED_TEXT = 'Сделано, но пока не сохранено: сервер запишет это, как только сможет сохранить мир';

/** Answers of 202: the action was carried out, but its save failed and will follow later. */
const unsavedAnswers = new WeakSet();

/**
 * True for an answer whose change was made but is not yet on the server's disk; such an action
 * must not be sent again.
 * @param {unknown} data
 */
export function wasUnsaved(data) {
  return typeof data === 'object' && data !== null && unsavedAnswers.has(data);
}

/**
 * @param {string} path
 * @param {{method?: string, token?: string, body?: unknown}} options
 * @returns {Promise<any>} the decoded answer of a 200
 */
export async function call(path, { method = 'POST', token = '', body } = {}) {
  /** @type {Record<string, string>} */
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  /** @type {Response} */
  let res;
  try {
    res = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      credentials: 'omit',
      signal: AbortSignal.timeout(TIMEOUT_MS),
    });
  } catch {
    throw new Unreachable();
  }
  /** @type {any} */
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) {
    // A proxy in front of a stopped server answers with its own page, not the server's error.
    if (GATEWAY.has(res.status) && !(data && typeof data.error === 'string')) throw new Unreachable();
    const text = data && typeof data.error === 'string' ? data.error : `Ошибка сервера (${res.status})`;
    throw new ApiError(res.status, text);
  }
  // An answer cut off on the way: the request may have been carried out, its answer is lost.
  if (data === null) throw new Unreachable();
  if (res.status === 202 && typeof data === 'object') unsavedAnswers.add(data);
  return data;
}

/** @param {number} ms */
export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
