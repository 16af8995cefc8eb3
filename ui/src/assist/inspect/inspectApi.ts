// The article inspector of the core, as the panel calls it.
import { callCommand } from '../../services/command';

export type Severity = 'info' | 'warn' | 'block';

export interface Finding {
  rule: string;
  severity: Severity;
  message: string;
  fix: string;
}

export interface Report {
  blocking: boolean;
  findings: Finding[];
  score: number;
  word_count: number;
}

/** The inspector's report on a Markdown article; rejects with the command's error text. */
export function inspectArticle(markdown: string): Promise<Report> {
  return callCommand<Report>('inspect_article', { markdown });
}
