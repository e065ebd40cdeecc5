// The sessions of the whole-file views of this window, kept per tab.
import { AppApi } from '../commands';
import { WholeFileSession } from './whole-file.svelte';
import { WholeFileSessions } from './whole-file-sessions';

export const wholeFileSessions = new WholeFileSessions(() => new WholeFileSession(AppApi));
