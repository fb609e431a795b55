// "/report.js": the problem-report sheet; loaded early to see early errors.
import { installReport } from './lib/report.js';

window.VezavReport = installReport(window);
