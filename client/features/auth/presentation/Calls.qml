pragma Singleton
import QtQml

// How views run a state operation: `Calls.run(target, "login", [email, password], ok, fail)`.
// The operation may answer at once or with anything that has `then`; `ok`
// gets the answer, `fail` the failure's text. A missing target or operation
// fails with a text that names it.
QtObject {
    function text(failure: var): string {
        if (failure === null || failure === undefined)
            return ""
        if (typeof failure === "object" && failure.message !== undefined)
            return String(failure.message)
        return String(failure)
    }

    function settle(result: var, ok: var, fail: var) {
        if (result !== null && result !== undefined && typeof result === "object"
                && typeof result.then === "function") {
            result.then(value => ok(value), failure => fail(text(failure)))
        } else {
            ok(result)
        }
    }

    function run(target: var, operation: string, args: var, ok: var, fail: var) {
        if (!target || typeof target[operation] !== "function") {
            fail("Operation not available: " + operation)
            return
        }
        let result
        try {
            result = target[operation](...args)
        } catch (failure) {
            fail(text(failure))
            return
        }
        settle(result, ok, fail)
    }
}
