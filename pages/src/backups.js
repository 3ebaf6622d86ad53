// The operator page's decisions about backups, without requests or the DOM:
// what a listed backup says of its game, which takeover is the newest, when
// the game has moved on enough to be saved, and a restored game staged.
import { emptyDraft, emptyQuestion, readBackup } from './model.js';

// What the list shows of a backup document: {title, round, q, total} (the
// round's number and name, the question on the screens then, the teams'
// points together), or null when it holds no game.
export function summary(doc) {
  const b = readBackup(doc);
  if (!b) return null;
  const g = b.game;
  return {
    title: g.title,
    round: g.round.name ? g.round.n + ' · ' + g.round.name : String(g.round.n),
    q: g.q.text ? g.q.n : 0,
    total: g.teams.reduce((n, t) => n + t.score, 0),
  };
}

// The reason a browser's takeover backup is saved under: "takeover-" and
// seven letters made from the browser's name. The server names a backup by
// its second and reason, so two browsers that take over in the same second
// write two files, and neither replaces the other's.
export function takeoverWhy(browser) {
  let h = 0x811c9dc5;
  for (const c of String(browser)) h = Math.imul(h ^ c.charCodeAt(0), 0x01000193) >>> 0;
  let tag = '';
  for (let i = 0; i < 7; i++, h = Math.floor(h / 26)) tag += String.fromCharCode(97 + (h % 26));
  return 'takeover-' + tag;
}

// Whether a backup's name is a takeover's, of a browser or as older pages
// named them.
export function isTakeover(name) {
  return /_takeover(-[a-z]+)?\.json$/.test(name);
}

// The name of the newest takeover backup in a GET /backups list, '' when
// there is none. Names carry the time they were saved, so they sort by it;
// two of the same second sort by their browsers' letters, so that every
// page finds the same one newest.
export function newestTakeover(files) {
  let best = '';
  for (const f of Array.isArray(files) ? files : []) {
    const n = f && typeof f.f === 'string' ? f.f : '';
    if (isTakeover(n) && n > best) best = n;
  }
  return best;
}

// How a GET /backups list shows the file `name`: its time and size, '' when
// it is not listed. A file written again shows otherwise.
export function listedStamp(files, name) {
  const f = (Array.isArray(files) ? files : []).find((x) => x && x.f === name);
  return f ? f.t + ':' + f.size : '';
}

// What must never be more than one step ahead of the newest backup: the
// question on the screens and the points given. A change of it asks for a
// save soon.
export function milestone(g) {
  return JSON.stringify([g.q.n, g.q.text, g.q.awarded, g.history.length, g.teams.map((t) => t.score)]);
}

// When the next backup may be posted, given when the one before was
// answered: the second after, since the server names a backup by its second
// and reason and a second save under one name replaces the first.
export function nextSaveAt(answeredAt) {
  return answeredAt ? (Math.floor(answeredAt / 1000) + 1) * 1000 + 20 : 0;
}

// A restored game, staged: the screens show the scoreboard, and the
// question they showed then (with its picture, time and the announcement)
// waits in the draft until the host shows it. A question whose points went
// out stays as it was: showing it again would hand them out twice.
export function stageRestored(game, media) {
  const g = game;
  const q = g.q;
  const open = q.text && !q.awarded;
  if (open) {
    g.draft = emptyDraft(q.n);
    Object.assign(g.draft.q, {
      text: q.text,
      answers: q.answers.slice(),
      correct: q.correct,
      points: q.points,
      time: g.timer.total,
      img: q.pic && media && media.id === g.media ? media.img : null,
    });
    g.draft.round = { n: g.round.n, name: g.round.name };
    g.draft.from = q.from || '';
    g.q = emptyQuestion(q.n);
    g.timer = { total: 0, endsAt: null, left: 0 };
  }
  if (g.note) {
    g.draft.note = g.note;
    g.note = '';
  }
  if (g.show !== 'join') g.show = 'scores';
  // A countdown that ran then has long ended: it waits, full, for the host.
  if (g.timer.endsAt) g.timer = { total: g.timer.total, endsAt: null, left: g.timer.total * 1000 };
  return g;
}
