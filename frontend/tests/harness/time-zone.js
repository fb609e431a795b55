// A worker runs many test files, one after another, in one process. A few
// files set the time zone for their own run (process.env.TZ at their top);
// every file starts from the zone the run began with, as it did when each
// file had a process of its own.
const START = Symbol.for('sablewick.tests.start-time-zone');
if (!Object.hasOwn(process, START)) process[START] = process.env.TZ;
if (process[START] === undefined) delete process.env.TZ;
else process.env.TZ = process[START];
