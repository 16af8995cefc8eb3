// Imported first by the main script: the theme remembered by this page is on the root element
// before React draws anything; the core's copy settles it as soon as it answers.
import { reconcileTheme, startTheme } from './theme';

startTheme();
void reconcileTheme();
