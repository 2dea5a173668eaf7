/*
 * Holds the prelude script as one raw string literal and hands it out through source().
 */
#include "ScriptPrelude.h"

namespace platform {

namespace {

// Functions passed to native code become callback ids; the values around them
// cross as JSON text, one text per argument, with null where a function (or
// undefined) stood.
constexpr const char* kPrelude = R"JS((function (native, global) {
  'use strict';

  var callbacks = {};
  var nextCallbackId = 1;
  var listeners = {};
  var apps = {};
  var timers = {};
  var nextTimerId = 1;

  // Each argument crosses as JSON text of its own, so that one that cannot
  // cross is named by its place. Such a call is refused as a whole: the
  // method never runs with other arguments than the script gave.
  function argumentText(argument) {
    if (argument === undefined) return 'null';
    var text = JSON.stringify(argument);
    return text === undefined ? 'null' : text;
  }

  function reasonOf(error) {
    try {
      return String(error);
    } catch (ignored) {
      return 'a value that cannot be shown as text';
    }
  }

  function moduleMethod(moduleName, methodName) {
    return function () {
      var texts = [];
      var callbackIds = [];
      var refused = false;
      for (var i = 0; i < arguments.length && !refused; i++) {
        var argument = arguments[i];
        if (typeof argument === 'function') {
          texts.push('null');
          callbackIds.push(nextCallbackId);
          callbacks[nextCallbackId++] = argument;
          continue;
        }
        try {
          texts.push(argumentText(argument));
          callbackIds.push(0);
        } catch (error) {
          refused = true;
          native.refuseCall(moduleName, methodName, i + 1, reasonOf(error));
        }
      }
      var called = !refused && native.callModule(moduleName, methodName, texts, JSON.stringify(callbackIds));
      if (!called) callbackIds.forEach(function (id) { delete callbacks[id]; });
    };
  }

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    if (typeof value === 'object' && value !== null) {
      try {
        return JSON.stringify(value);
      } catch (error) {
        return String(value);
      }
    }
    return String(value);
  }

  function format(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) parts.push(describe(args[i]));
    return parts.join(' ');
  }

  global.console = {
    log: function () { native.log('log', format(arguments)); },
    info: function () { native.log('log', format(arguments)); },
    warn: function () { native.log('warn', format(arguments)); },
    // A soft exception: its report is its one line.
    error: function () {
      native.reportSoftException(format(arguments), new Error().stack || '');
    }
  };

  // The current time is the process's, the one native code stamps its rows
  // with (and a test moves): Date() and new Date() without arguments, and
  // Date.now(). Dates are still the engine's own, so instanceof, subclasses
  // and every method behave as before.
  var EngineDate = global.Date;
  var ProcessDate = function Date(year, month, day, hours, minutes, seconds, ms) {
    if (new.target === undefined) return new EngineDate(native.now()).toString();
    return Reflect.construct(EngineDate, arguments.length === 0 ? [native.now()] : arguments, new.target);
  };
  Object.defineProperty(ProcessDate, 'prototype', { value: EngineDate.prototype, writable: false });
  EngineDate.prototype.constructor = ProcessDate;
  ProcessDate.now = function now() { return native.now(); };
  ProcessDate.parse = EngineDate.parse;
  ProcessDate.UTC = EngineDate.UTC;
  global.Date = ProcessDate;

  global.setTimeout = function (fn, delay) {
    if (typeof fn !== 'function') throw new TypeError('setTimeout expects a function');
    var extra = Array.prototype.slice.call(arguments, 2);
    var id = nextTimerId++;
    timers[id] = function () { fn.apply(undefined, extra); };
    native.setTimer(id, Number(delay) || 0);
    return id;
  };

  global.clearTimeout = function (id) {
    if (timers[id]) {
      delete timers[id];
      native.clearTimer(id);
    }
  };

  var Bridge = {
    modules: {},
    constants: {},
    addListener: function (name, fn) {
      if (typeof fn !== 'function') throw new TypeError('addListener expects a function');
      var list = listeners[name] || (listeners[name] = []);
      var entry = { fn: fn };
      list.push(entry);
      return {
        remove: function () {
          var index = list.indexOf(entry);
          if (index >= 0) list.splice(index, 1);
        }
      };
    },
    registerApp: function (name, fn) {
      if (typeof fn !== 'function') throw new TypeError('registerApp expects a function');
      apps[name] = fn;
    },
    // Node-style callbacks: cb(error, value), error null or {message}.
    storage: {
      getItem: function (key, cb) { Bridge.modules.KeyValueStorage.getItem(key, cb); },
      setItem: function (key, value, cb) { Bridge.modules.KeyValueStorage.setItem(key, value, cb); },
      removeItem: function (key, cb) { Bridge.modules.KeyValueStorage.removeItem(key, cb); }
    }
  };
  global.Bridge = Bridge;

  return {
    defineModules: function (text) {
      var definitions = JSON.parse(text);
      Object.keys(definitions).forEach(function (moduleName) {
        var definition = definitions[moduleName];
        var module = {};
        definition.methods.forEach(function (methodName) {
          module[methodName] = moduleMethod(moduleName, methodName);
        });
        Bridge.modules[moduleName] = module;
        Bridge.constants[moduleName] = definition.constants;
      });
    },
    invokeCallback: function (id, text) {
      var fn = callbacks[id];
      if (!fn) return;
      delete callbacks[id];
      fn.apply(undefined, JSON.parse(text));
    },
    releaseCallback: function (id) {
      delete callbacks[id];
    },
    emit: function (name, text) {
      var list = listeners[name];
      if (!list || list.length === 0) return;
      var body = JSON.parse(text);
      list.slice().forEach(function (entry) { entry.fn(body); });
    },
    fireTimer: function (id) {
      var fn = timers[id];
      if (!fn) return;
      delete timers[id];
      fn();
    },
    runApplication: function (name, text) {
      var app = apps[name];
      if (!app) return false;
      app(JSON.parse(text));
      return true;
    }
  };
}))JS";

}  // namespace

// The text is one parenthesized function expression, so evaluating it yields the function rather
// than calling it. The returned pointer is to a string literal, valid for the life of the process.
// Each definition given to defineModules needs a methods array, and its constants are stored as
// given. runApplication returns false when no application has that name, and true once the
// application has returned. A throw in any hook propagates to the native caller.
const char* ScriptPrelude::source() { return kPrelude; }

}  // namespace platform
