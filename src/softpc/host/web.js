// The module side of the browser host, run inside the module's scope before
// the program: the host settings and the scripted input become the
// environment and a file, and the program's suspensions are served.
// The page sets Module.skarvaleEnv (FLYOVER_* settings, FLYOVER_INPUT as
// the script text) and Module.skarvaleCaptureLine.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var settings = Module.skarvaleEnv || {};
  for (var name in settings) {
    if (name === 'FLYOVER_INPUT') {
      FS.writeFile('/flyover-input.txt', settings[name]);
      ENV[name] = '/flyover-input.txt';
    } else {
      ENV[name] = settings[name];
    }
  }
});

// A suspension with a delay waits on a timer; one without is a single turn
// of the event loop through a message, which browsers do not clamp to 4 ms
// the way they clamp nested timers.
(function () {
  var channel = new MessageChannel();
  var waiting = [];
  channel.port1.onmessage = function () {
    var wake = waiting.shift();
    if (wake) wake();
  };
  Module.skarvaleSuspend = function (delayMs) {
    return new Promise(function (resolve) {
      if (delayMs >= 1) {
        setTimeout(resolve, delayMs);
      } else {
        waiting.push(resolve);
        channel.port2.postMessage(0);
      }
    });
  };
})();
