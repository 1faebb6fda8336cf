#pragma once

#include <QtGlobal>

namespace varnel {

// The one instance of T that the running program installed (its composition root builds the
// instances and installs them), for code that has no other way to reach it. Nothing is made on
// first use: asking before an instance was installed is a programming error that stops the
// program with the type's name. Main thread only.
template <typename T>
class SharedInstance
{
public:
    static T &get(const char *typeName)
    {
        if (!s_instance)
            qFatal("%s::shared() was called before the program installed one", typeName);
        return *s_instance;
    }
    static void set(T *instance) { s_instance = instance; }
    // Uninstalls `instance` if it is the installed one (an instance going away calls this).
    static void release(const T *instance)
    {
        if (s_instance == instance)
            s_instance = nullptr;
    }

private:
    static inline T *s_instance = nullptr;
};

} // namespace varnel
