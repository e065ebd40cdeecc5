// Which kinds of incomplete highlighting a tab reports: text near the caret only, long lines left
// out, or plug-in rules that ran over their time budget (a kind that stays while any rule is over).

/** The order in which the kinds are shown. */
export const PARTIAL_ORDER = ['nearby', 'long-line', 'budget'];

/** Takes one report into the tab's kinds (and its rules over budget); true when the kinds changed. */
export function updatePartialKinds(kinds: Set<string>, rulesOverBudget: Set<string>, r: { kind: string; partial: boolean; ruleId?: string }): boolean {
  const before = [...kinds].join();
  if (r.kind === 'budget') {
    if (r.ruleId) {
      if (r.partial) rulesOverBudget.add(r.ruleId);
      else rulesOverBudget.delete(r.ruleId);
    }
    if (rulesOverBudget.size) kinds.add('budget');
    else kinds.delete('budget');
  } else if (r.partial) kinds.add(r.kind);
  else kinds.delete(r.kind);
  return [...kinds].join() !== before;
}
