// Clips in backups. A backup is posted after every question and award and
// the server keeps 60 of them: the clips of a music round in each would be
// megabytes many times over. So a backup keeps of each clip only its marker
// {kind, start, end, url: null}, and a restore in this browser takes the
// clip's data back from the browser's own prepared questions, by the
// question's id.

function part(c) {
  return { url: null, kind: c.kind, start: c.start, end: c.end };
}

function mapQuestions(set, fn) {
  if (!set || !Array.isArray(set.rounds)) return set;
  return Object.assign({}, set, {
    rounds: set.rounds.map((r) =>
      r && Array.isArray(r.questions) ? Object.assign({}, r, { questions: r.questions.map(fn) }) : r,
    ),
  });
}

function withDraftClip(doc, clip) {
  const g = doc.game;
  const d = g && g.draft;
  if (!d || !d.q || !d.q.clip) return doc;
  const c = clip(d.q.clip, d.from);
  return Object.assign({}, doc, {
    game: Object.assign({}, g, { draft: Object.assign({}, d, { q: Object.assign({}, d.q, { clip: c }) }) }),
  });
}

// A backup document (backupDoc's) without the clips' data: the prepared
// questions' and the draft's clips become their markers. The document given
// is left as it is.
export function withoutClips(doc) {
  const out = withDraftClip(doc, (c) => (c.url ? part(c) : c));
  if (!out.questions) return out;
  return Object.assign({}, out, {
    questions: mapQuestions(out.questions, (q) =>
      q && q.clip && q.clip.url ? Object.assign({}, q, { clip: part(q.clip) }) : q,
    ),
  });
}

// The clip of question `id` in `set` ({url, kind, start, end} or null),
// with the part of `marker` when given.
export function clipFor(set, id, marker) {
  for (const r of (set && set.rounds) || [])
    for (const q of r.questions || [])
      if (q && q.id === id && q.clip && q.clip.url)
        return Object.assign({}, q.clip, marker ? { start: marker.start, end: marker.end } : {});
  return null;
}

// A backup document as read from the server (untrusted, before readBackup)
// with each clip marker filled from `own`, the browser's prepared questions:
// a question of the same id that holds a clip gives its data, the backup its
// part. A marker no question fills stays, and reads as no clip.
export function fillClips(doc, own) {
  if (!doc || typeof doc !== 'object') return doc;
  const fill = (c, id) => (c && typeof c === 'object' && !c.url && clipFor(own, id, c)) || c;
  const out = withDraftClip(doc, fill);
  if (!out.questions) return out;
  return Object.assign({}, out, {
    questions: mapQuestions(out.questions, (q) =>
      q && q.clip && !q.clip.url ? Object.assign({}, q, { clip: fill(q.clip, q.id) }) : q,
    ),
  });
}
