// Imported first by the main script: the remembered theme is on the root element before React
// draws anything.
import { startTheme } from './theme';

startTheme();
