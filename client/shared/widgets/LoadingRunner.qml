pragma Singleton
import QtQml

// The press handling shared by the loading buttons.
QtObject {
    function run(button: var) {
        if (button.loading || button.asyncAction === null)
            return
        button.loading = true
        let result
        try {
            result = button.asyncAction()
        } catch (error) {
            button.loading = false
            button.failed(error)
            return
        }
        if (result && typeof result.then === "function") {
            // The view may be gone when the action ends: touch it only while it exists.
            const alive = () => button !== null && button.parent !== null
            result.then(() => { if (alive()) button.loading = false },
                        error => { if (alive()) { button.loading = false; button.failed(error) } })
        } else {
            button.loading = false
        }
    }
}
