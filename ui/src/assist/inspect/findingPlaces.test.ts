import { describe, expect, it } from 'vitest';

import { articleDoc } from '../../compare/articleDoc';
import { findingPlaces } from './findingPlaces';
import { inspectorText } from './inspectorText';
import { textBlocks } from './textBlocks';

/** The text of each place a finding of `rule` points at in the draft. */
function placed(rule: string, markup: string, title = '一个够长的标题'): string[] {
  const doc = articleDoc(markup);
  return findingPlaces(rule, inspectorText(title, textBlocks(doc))).map((p) => doc.textBetween(p.from, p.to, '\n', '\n'));
}

const han = (n: number) => '文'.repeat(n);

describe('the places of a finding', () => {
  it.each([
    ['each occurrence of every stock phrase, in reading order', 'ai_tone', '<p>值得注意的是，总而言之。</p><ul><li><p>赋能业务，再赋能。</p></li></ul><p>闭环</p>', ['值得注意的是', '总而言之', '赋能', '赋能', '闭环']],
    ['a phrase in the title is not in the body', 'ai_tone', '<p>正文。</p>', []],
    ['a sentence of 61 characters, not one of 60', 'long_sentences', `<p>${han(61)}。${han(60)}！短句。</p>`, [han(61)]],
    ['sentences end at Latin stops and line ends too', 'long_sentences', `<p>${han(30)}.${han(40)}<br>${han(70)}; ok</p>`, [han(70)]],
    ['an ordered item without its number', 'long_sentences', `<ol><li><p>${han(61)}</p></li></ol>`, [han(61)]],
    ['an emoji counts once', 'long_sentences', `<p>${han(59)}😀。</p>`, []],
    ['a paragraph over 180 characters, not one of 180', 'paragraphs_too_long', `<p>${han(181)}</p><p>${han(180)}</p>`, [han(181)]],
    ['two lines of 90 make one paragraph of 181', 'paragraphs_too_long', `<p>${han(90)}<br>${han(90)}</p>`, [`${han(90)}\n${han(90)}`]],
    ['consecutive list items make one paragraph', 'paragraphs_too_long', `<ul><li><p>${han(100)}</p></li><li><p>${han(100)}</p></li></ul>`, [`${han(100)}\n${han(100)}`]],
    ['the unfinished last sentence', 'truncated', '<p>第一句。</p><p>第二句。还没写完的句子</p>', ['还没写完的句子']],
    ['rules about the whole article have no place', 'content_too_short', '<p>短。</p>', []],
  ])('%s', (_name, rule, markup, expected) => {
    expect(placed(rule, markup)).toEqual(expected);
  });

  it('finds the phrase of a title-less draft in its first heading as well as in the body', () => {
    expect(placed('ai_tone', '<h1>综上所述</h1><p>综上所述。</p>', '')).toEqual(['综上所述', '综上所述']);
  });
});
