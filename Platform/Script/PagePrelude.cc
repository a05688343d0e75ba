// The page objects, built once from the natives (PageNatives.cc) in the global
// environment every run uses; __begin, __finish and __reset frame each run.
#include "Platform/Script/PageEngineImpl.h"

namespace Brenmoor::Platform {

const char kPagePrelude[] = R"JS(
(function () {
var G = this;
return function (n) {
    function hide(name, value) {
        Object.defineProperty(G, name, {value: value, writable: true, configurable: true});
    }
    function text(v) { return v === undefined || v === null ? '' : String(v); }

    // A read-only collection: c(name) or c.Item(name|index), c.Key(index), c.Count;
    // repeated names join their values with ", ".
    function collection(pairs, raw) {
        var keys = [], values = Object.create(null);
        for (var i = 0; i < pairs.length; i++) {
            var k = pairs[i][0], lk = k.toLowerCase();
            if (!(lk in values)) { keys.push(k); values[lk] = []; }
            values[lk].push(pairs[i][1]);
        }
        function item(name) {
            if (typeof name === 'number') {
                var key = keys[name - 1];
                return key === undefined ? undefined : values[key.toLowerCase()].join(', ');
            }
            var v = values[text(name).toLowerCase()];
            return v ? v.join(', ') : undefined;
        }
        var c = function (name) { return arguments.length ? item(name) : raw; };
        c.Item = item;
        c.Key = function (i) { return keys[i - 1]; };
        c.Count = keys.length;
        c.toString = function () { return raw; };
        return c;
    }

    // Session and Application: v(name), v.name, v.name = value, v.Item(name),
    // v.Contents(name); `members` are the object's own.
    function valueStore(isSession, members) {
        var target = function (name) { return n.valueGet(isSession, text(name)); };
        members.Item = members.Contents = target;
        members.Names = function () { return n.valueNames(isSession); };
        return new Proxy(target, {
            get: function (t, key) {
                if (typeof key !== 'string') return undefined;
                if (Object.prototype.hasOwnProperty.call(members, key)) {
                    var m = members[key];
                    return m && m.getter ? m.getter() : m;
                }
                return n.valueGet(isSession, key);
            },
            set: function (t, key, value) {
                var m = Object.prototype.hasOwnProperty.call(members, key) ? members[key] : null;
                if (m && m.setter) m.setter(value);
                else if (m) throw new TypeError(key + ' cannot be set');
                else n.valueSet(isSession, key, value);
                return true;
            }
        });
    }

    hide('Ref', function Ref(value) { this.value = value; });

    function Enumerator(x) {
        if (Array.isArray(x)) { this._a = x; }
        else { this._h = n.newEnum(x); }
        this.moveFirst();
    }
    Enumerator.prototype.moveFirst = function () {
        this._i = 0;
        if (this._h !== undefined) { n.enumReset(this._h); this._next = n.enumNext(this._h); }
    };
    Enumerator.prototype.moveNext = function () {
        this._i++;
        if (this._h !== undefined) this._next = n.enumNext(this._h);
    };
    Enumerator.prototype.atEnd = function () {
        return this._h !== undefined ? !this._next[0] : this._i >= this._a.length;
    };
    Enumerator.prototype.item = function () {
        if (this.atEnd()) return undefined;
        return this._h !== undefined ? this._next[1] : this._a[this._i];
    };
    hide('Enumerator', Enumerator);

    hide('Server', {
        CreateObject: function (progId) { return n.createObject(text(progId)); },
        MapPath: function (path) { return n.mapPath(text(path)); },
        URLEncode: n.urlEncode,
        HTMLEncode: n.htmlEncode,
        ScriptTimeout: 0
    });

    hide('Application', valueStore(false, {
        Lock: function () {},
        Unlock: function () {}
    }));

    hide('Session', valueStore(true, {
        SessionID: {getter: function () { return n.sessionId(); }},
        FormToken: {getter: function () { return n.sessionFormToken(); }},
        Timeout: {getter: function () { return n.sessionTimeout(); },
                  setter: function (v) { n.sessionTimeout(Number(v)); }},
        Abandon: function () { n.sessionAbandon(); },
        Renew: function () { n.sessionRenew(); }
    }));

    // The collections are built when a run first asks for them.
    var built;
    function lazy(kind) {
        return function () {
            return built[kind] || (built[kind] = collection(n.pairs(kind), n.raw(kind)));
        };
    }
    var request = function (name) {
        var sets = [request.QueryString, request.Form, request.Cookies, request.ServerVariables];
        for (var i = 0; i < sets.length; i++) {
            var v = sets[i].Item(text(name));
            if (v !== undefined) return v;
        }
        return undefined;
    };
    request.Item = request;
    ['QueryString', 'Form', 'Cookies', 'ServerVariables'].forEach(function (kind) {
        Object.defineProperty(request, kind, {get: lazy(kind)});
    });
    hide('Request', request);

    var END = {};
    var outCookies, cookieNames;
    var response = {
        Write: n.write,
        BinaryWrite: n.write,
        End: function () { n.end(); throw END; },
        Redirect: function (url) { n.redirect(text(url)); throw END; },
        Clear: function () { n.clear(); },
        Flush: function () {},
        AddHeader: function (name, value) { n.addHeader(text(name), text(value)); },
        AppendToLog: function () {},
        Cookies: function (name, value) {
            name = text(name);
            var c = outCookies[name];
            if (!c) {
                c = outCookies[name] = {Value: '', Expires: undefined, Path: '/', Domain: ''};
                cookieNames.push(name);
            }
            if (arguments.length > 1) c.Value = text(value);
            return c;
        }
    };
    Object.defineProperty(response, 'ContentType', {
        get: function () { return n.contentType(); },
        set: function (v) { n.contentType(text(v)); }
    });
    Object.defineProperty(response, 'Status', {
        get: function () { return n.status(); },
        set: function (v) { n.status(typeof v === 'number' ? v : text(v)); }
    });
    Object.defineProperty(response, 'Buffer', {
        get: function () { return n.buffer(); },
        set: function (v) { n.buffer(!!v); }
    });
    hide('Response', response);

    hide('__begin', function () {
        built = {};
        outCookies = Object.create(null);
        cookieNames = [];
    });

    hide('__finish', function () {
        for (var i = 0; i < cookieNames.length; i++) {
            var c = outCookies[cookieNames[i]], e = c.Expires;
            n.cookie(cookieNames[i], text(c.Value),
                     e instanceof Date ? e.getTime() : e === undefined ? undefined : text(e),
                     text(c.Path), text(c.Domain));
        }
    });

    // The page objects and the built-in globals are fixed; after each run the
    // globals it added go.
    var names, fixed = Object.create(null);
    // True when every global the run added could be deleted.
    hide('__reset', function () {
        var now = Object.getOwnPropertyNames(G), clean = true;
        if (now.length === names.length) return true;
        for (var i = 0; i < now.length; i++) {
            if (!(now[i] in fixed)) clean = delete G[now[i]] && clean;
        }
        return clean;
    });
    [request, response, G.Server, G.Ref, G.Ref.prototype, Enumerator, Enumerator.prototype]
        .forEach(Object.freeze);
    names = Object.getOwnPropertyNames(G);
    for (var i = 0; i < names.length; i++) {
        fixed[names[i]] = true;
        Object.defineProperty(G, names[i], {writable: false, configurable: false});
    }
};
})()
)JS";

}  // namespace Brenmoor::Platform
