// Where in the document the inspector's findings about a place are: the long paragraphs, the long
// sentences, the stock phrases and the unfinished ending. The report names only counts, so the
// places are found again here by the inspector's own reading of each line: trimmed, without its
// leading "#", "*", "-", ">" and spaces and without a leading list number, then split into
// paragraphs at blank lines and into sentences at the sentence terminators. Lengths are counted in
// characters (code points), as the inspector counts them.
import type { InspectorLine, InspectorText } from './inspectorText';

export interface Place {
  from: number;
  to: number;
}

export const stockPhrases = [
  '作为一个',
  '首先，我们',
  '总而言之',
  '值得注意的是',
  '综上所述',
  '在当今这个',
  '让我们一起',
  '不仅仅是',
  '赋能',
  '闭环',
] as const;

export const paragraphLimit = 180;
export const sentenceLimit = 60;

/** The rules whose findings point at places in the text. */
export const placeRules = new Set(['paragraphs_too_long', 'long_sentences', 'ai_tone', 'truncated']);

const markers = ' #*->';
const terminators = '。！？.!?;';
const isSpace = (c: string) => /\s/u.test(c);
/** Characters as the inspector counts them: code points (a surrogate pair is one). */
const chars = (s: string) => {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff) n++;
  }
  return n;
};

/** The line's plain text as the inspector reads it, as a range of the line. */
interface Plain {
  line: InspectorLine;
  start: number;
  end: number;
}

function plainOf(line: InspectorLine): Plain {
  const t = line.text;
  let start = 0;
  let end = t.length;
  while (start < end && isSpace(t.charAt(start))) start++;
  while (end > start && isSpace(t.charAt(end - 1))) end--;
  while (start < end && markers.includes(t.charAt(start))) start++;
  // A leading ordered-list number ("1. ", up to nine digits) is a marker too.
  const number = /^(\d{1,9})\. +/.exec(t.slice(start, end));
  if (number) start += number[0].length;
  return { line, start, end };
}

/** The document range of characters [start, end) of a line, or null where they are not in it. */
function placeOf(line: InspectorLine, start: number, end: number): Place | null {
  if (line.from < 0 || start < line.at || end <= start) return null;
  return { from: line.from + start - line.at, to: line.from + end - line.at };
}

function trimmedRange(t: string, start: number, end: number): [number, number] {
  while (start < end && isSpace(t.charAt(start))) start++;
  while (end > start && isSpace(t.charAt(end - 1))) end--;
  return [start, end];
}

/** The sentences of a plain line as trimmed, non-empty ranges of the line. */
function sentences(p: Plain): [number, number][] {
  const t = p.line.text;
  const out: [number, number][] = [];
  let begin = p.start;
  for (let i = p.start; i <= p.end; i++) {
    if (i < p.end && !terminators.includes(t.charAt(i))) continue;
    const [s, e] = trimmedRange(t, begin, i);
    if (e > s) out.push([s, e]);
    begin = i + 1;
  }
  return out;
}

function longParagraphs(plains: Plain[]): Place[] {
  const places: Place[] = [];
  let group: Plain[] = [];
  const close = () => {
    if (group.length === 0) return;
    const length = group.reduce((n, p) => n + chars(p.line.text.slice(p.start, p.end)), 0) + group.length - 1;
    const first = group[0];
    const last = group[group.length - 1];
    if (length > paragraphLimit && first && last) {
      // From the first character in the document to the last one.
      const inDoc = group.filter((p) => p.line.from >= 0 && p.end > Math.max(p.start, p.line.at));
      const a = inDoc[0];
      const b = inDoc[inDoc.length - 1];
      const from = a && placeOf(a.line, Math.max(a.start, a.line.at), a.end);
      const to = b && placeOf(b.line, Math.max(b.start, b.line.at), b.end);
      if (from && to) places.push({ from: from.from, to: to.to });
    }
    group = [];
  };
  for (const p of plains) {
    if (p.end > p.start) group.push(p);
    else close();
  }
  close();
  return places;
}

function longSentences(plains: Plain[]): Place[] {
  const places: Place[] = [];
  for (const p of plains) {
    for (const [s, e] of sentences(p)) {
      if (chars(p.line.text.slice(s, e)) <= sentenceLimit) continue;
      const place = placeOf(p.line, Math.max(s, p.line.at), e);
      if (place) places.push(place);
    }
  }
  return places;
}

function phrases(plains: Plain[]): Place[] {
  const places: Place[] = [];
  for (const p of plains) {
    const body = p.line.text.slice(0, p.end);
    for (const phrase of stockPhrases) {
      for (let i = body.indexOf(phrase, p.start); i >= 0; i = body.indexOf(phrase, i + phrase.length)) {
        const place = placeOf(p.line, i, i + phrase.length);
        if (place) places.push(place);
      }
    }
  }
  return places.sort((a, b) => a.from - b.from);
}

/** The last sentence of the article, the one that ends without an accepted mark. */
function ending(plains: Plain[]): Place[] {
  for (let k = plains.length - 1; k >= 0; k--) {
    const p = plains[k];
    if (!p || p.end <= p.start) continue;
    const t = p.line.text;
    let s = p.end - 1;
    while (s > p.start && !terminators.includes(t.charAt(s - 1))) s--;
    const [a, b] = trimmedRange(t, s, p.end);
    const place = placeOf(p.line, Math.max(a, p.line.at), b);
    return place ? [place] : [];
  }
  return [];
}

/** The places in the document that a finding of `rule` is about, in reading order. */
export function findingPlaces(rule: string, text: InspectorText): Place[] {
  if (!placeRules.has(rule)) return [];
  const plains = text.lines.map(plainOf);
  switch (rule) {
    case 'paragraphs_too_long':
      return longParagraphs(plains);
    case 'long_sentences':
      return longSentences(plains);
    case 'ai_tone':
      return phrases(plains);
    default:
      return ending(plains);
  }
}
