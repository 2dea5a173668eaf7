#include "ScriptPrelude.h"

namespace platform {

namespace {

// Functions passed to native code become callback ids; the values around them
// cross as JSON text, with null where a function (or undefined) stood.
constexpr const char* kPrelude = R"JS((function (native, global) {
  'use strict';

  var callbacks = {};
  var nextCallbackId = 1;
  var listeners = {};
  var apps = {};
  var timers = {};
  var nextTimerId = 1;

  function moduleMethod(moduleName, methodName) {
    return function () {
      var values = [];
      var callbackIds = [];
      for (var i = 0; i < arguments.length; i++) {
        var argument = arguments[i];
        if (typeof argument === 'function') {
          var id = nextCallbackId++;
          callbacks[id] = argument;
          values.push(null);
          callbackIds.push(id);
        } else {
          values.push(argument === undefined ? null : argument);
          callbackIds.push(0);
        }
      }
      var text;
      try {
        text = JSON.stringify(values);
      } catch (error) {
        callbackIds.forEach(function (id) { delete callbacks[id]; });
        throw error;
      }
      native.callModule(moduleName, methodName, text, JSON.stringify(callbackIds));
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

const char* ScriptPrelude::source() { return kPrelude; }

}  // namespace platform
