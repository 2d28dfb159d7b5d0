#pragma once

// The one way a long-lived manager is a process singleton:
//
//   class CManager : public CSingleton<CManager> { public: CManager(); ... };
//   CManager::Instance()      creates the manager on first use, then hands
//                             out the same shared pointer
//   CManager::FreeInstance()  lets go of the process's reference; the manager
//                             is destroyed (and stops the threads it owns)
//                             once the last holder lets go, outside the lock
//
// A manager with more to do on release hides FreeInstance with its own,
// which ends by calling CSingleton<CManager>::FreeInstance(). A manager
// whose start can fail hides MakeInstance with its own, which answers empty
// then: Instance() answers empty too, and the next call tries again.

#include <memory>
#include <mutex>

template <typename T> class CSingleton {
public:
    static std::shared_ptr<T> Instance()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.instance)
            state.instance = T::MakeInstance();
        return state.instance;
    }

    // How Instance() builds the instance, under the lock.
    static std::shared_ptr<T> MakeInstance() { return std::make_shared<T>(); }

    static void FreeInstance()
    {
        std::shared_ptr<T> released;
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.mutex);
            released.swap(state.instance);
        }
        // The destructor runs here, so it may use other singletons or even
        // create this one anew without deadlocking.
    }

protected:
    // Makes the given object the process's instance (tests and managers
    // that are built from given values); the earlier one is let go.
    static void InstallInstance(std::shared_ptr<T> instance)
    {
        std::shared_ptr<T> released;
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.mutex);
            released.swap(state.instance);
            state.instance = std::move(instance);
        }
    }

    CSingleton() = default;
    ~CSingleton() = default;

    // The current instance without creating one; empty when there is none.
    static std::shared_ptr<T> CurrentInstance()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.instance;
    }

private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<T> instance;
    };
    static State& GetState()
    {
        static State state;
        return state;
    }
};
