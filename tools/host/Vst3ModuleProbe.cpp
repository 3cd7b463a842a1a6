/*
 * Loads a plug-in's shared library directly, walks its factory, pairs one component with its
 * controller and returns what it read as plain standard-library values. The work is one pass
 * through probe: library, factory, classes, component, controller, connection, parameters, state,
 * then teardown in reverse. Small helpers own the library and the interface references, so early
 * returns clean up through destructors, while terminate and disconnect are called by hand. The
 * library has to outlive each interface pointer, because the code behind those pointers lives in
 * it. Failed steps are reported as text in the result, beside whatever was gathered before them.
 */
#include "Vst3ModuleProbe.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

using namespace Steinberg;

namespace
{
    // Converts the SDK's zero-terminated 16-bit text to UTF-8, one unit at a time. The unit's size
    // picks one, two or three bytes: 0x41 stays 41, 0xb5 becomes c2 b5 and 0x20ac becomes e2 82
    // ac. The pointer must not be null.
    std::string utf8 (const Vst::TChar* text)
    {
        std::string out;

        for (; *text != 0; ++text)
        {
            const auto c = (std::uint32_t) *text;

            if (c < 0x80)
            {
                out += (char) c;
            }
            else if (c < 0x800)
            {
                out += (char) (0xc0 | (c >> 6));
                out += (char) (0x80 | (c & 0x3f));
            }
            else
            {
                out += (char) (0xe0 | (c >> 12));
                out += (char) (0x80 | ((c >> 6) & 0x3f));
                out += (char) (0x80 | (c & 0x3f));
            }
        }

        return out;
    }

    // COM-style interfaces are released, never deleted through a base pointer.
   #if defined (__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
   #endif

    /** The smallest IBStream a host needs to receive a component's state. */
    class MemoryStream final : public IBStream
    {
    public:
        std::vector<std::uint8_t> data;

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** object) override
        {
            // Answers for the stream interface and the base interface only. Other requests get a
            // null pointer along with the error code, as COM-style callers expect.
            if (FUnknownPrivate::iidEqual (queryIid, IBStream::iid) || FUnknownPrivate::iidEqual (queryIid, FUnknown::iid))
            {
                addRef();
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // Lives on the stack of probe(); reference counting is not needed.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto available = (int64) data.size() - position;
            // Clamped to what is left, and to zero when the position is at or beyond the end. With
            // 10 bytes stored and the position at 6, a request for 8 copies 4. A short read still
            // returns kResultOk, so the caller learns of it through numBytesRead.
            const auto count = (int32) std::max<int64> (0, std::min<int64> (numBytes, available));
            std::memcpy (buffer, data.data() + position, (size_t) count);
            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            // Grows only when the write reaches past the end, so rewriting earlier bytes keeps
            // those after them. With 10 bytes stored and the position at 4, writing 8 extends the
            // data to 12. After a seek beyond the end, resize fills the gap with zeros.
            if ((size_t) (position + numBytes) > data.size())
                data.resize ((size_t) (position + numBytes));

            std::memcpy (data.data() + position, buffer, (size_t) numBytes);
            position += numBytes;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // Modes other than current and end count from the start. A target before 0 is refused
            // and leaves the position as it was; one past the end is accepted.
            const auto base = mode == kIBSeekCur ? position : (mode == kIBSeekEnd ? (int64) data.size() : 0);

            if (base + pos < 0)
                return kInvalidArgument;

            position = base + pos;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos != nullptr)
                *pos = position;

            return kResultOk;
        }

    private:
        int64 position = 0;
    };

   #if defined (__GNUC__)
    #pragma GCC diagnostic pop
   #endif

    // Holds one interface reference and gives it back on destruction. It does not call addRef
    // itself: p takes over the reference that the factory call, createInstance or queryInterface
    // handed out.
    template <typename Interface>
    struct Ptr
    {
        Interface* p = nullptr;
        ~Ptr() { if (p != nullptr) p->release(); }
        Interface* operator->() const { return p; }
        explicit operator bool() const { return p != nullptr; }
    };

    template <typename Interface, typename From>
    Ptr<Interface> query (From* object)
    {
        Ptr<Interface> result;

        if (object != nullptr)
        {
            void* raw = nullptr;

            if (object->queryInterface (Interface::iid, &raw) == kResultOk)
                result.p = static_cast<Interface*> (raw);
        }

        return result;
    }

    /** Loads the module, calls its entry function, and undoes both when destroyed. */
    class Module
    {
    public:
        // Does not throw. A missing file leaves handle null; a missing entry function, or one that
        // returns false, leaves entered false. The caller has to check both.
        explicit Module (const std::string& file)
        {
           #ifdef _WIN32
            handle = (void*) LoadLibraryA (file.c_str());
            if (handle != nullptr)
                if (auto entry = (bool (*)()) symbol ("InitDll"))
                    entered = entry();
           #else
            // RTLD_NOW resolves the functions the library needs at once, so an unresolved one
            // fails the load here and not in a later call. RTLD_LOCAL keeps its symbols out of the
            // lookup for libraries loaded afterwards.
            handle = dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr)
                if (auto entry = (bool (*) (void*)) symbol ("ModuleEntry"))
                    entered = entry (handle);
           #endif
        }

        ~Module()
        {
           #ifdef _WIN32
            if (entered)
                if (auto exitFunction = (bool (*)()) symbol ("ExitDll"))
                    exitFunction();
            if (handle != nullptr)
                FreeLibrary ((HMODULE) handle);
           #else
            // The exit function is paired with a successful entry call, and has to run before
            // dlclose removes its code.
            if (entered)
                if (auto exitFunction = (bool (*)()) symbol ("ModuleExit"))
                    exitFunction();
            if (handle != nullptr)
                dlclose (handle);
           #endif
        }

        // Returns null for an unknown name and also when nothing was loaded.
        void* symbol (const char* name) const
        {
           #ifdef _WIN32
            return handle != nullptr ? (void*) GetProcAddress ((HMODULE) handle, name) : nullptr;
           #else
            return handle != nullptr ? dlsym (handle, name) : nullptr;
           #endif
        }

        void* handle = nullptr;
        bool entered = false;

        // A copy would call the exit function and unload the library a second time.
        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;
    };
}

// On Linux "/x/Gain.vst3/" becomes "/x/Gain.vst3/Contents/x86_64-linux/Gain.so": the directory
// keeps its extension and only the file name loses it. The path is built from text alone, without
// checking that the file exists.
std::string Vst3ModuleProbe::moduleFileOf (const std::string& bundlePath)
{
    auto bundle = bundlePath;

    // With a trailing separator left in place, the part after the last separator would be empty
    // and the module name lost.
    while (! bundle.empty() && (bundle.back() == '/' || bundle.back() == '\\'))
        bundle.pop_back();

    const auto slash = bundle.find_last_of ("/\\");
    auto name = bundle.substr (slash == std::string::npos ? 0 : slash + 1);

    // The size test leaves a name that is nothing but ".vst3" as it is, since stripping it would
    // leave no name.
    if (name.size() > 5 && name.compare (name.size() - 5, 5, ".vst3") == 0)
        name.resize (name.size() - 5);

   #ifdef _WIN32
    return bundle + "/Contents/x86_64-win/" + name + ".vst3";
   #else
    return bundle + "/Contents/x86_64-linux/" + name + ".so";
   #endif
}

Vst3ModuleProbe::Result Vst3ModuleProbe::probe (const std::string& bundlePath)
{
    Result result;
    const auto file = moduleFileOf (bundlePath);
    // Declared before the interface pointers below, so it is destroyed after them. Releasing an
    // interface once the library is unloaded would call code that is gone.
    Module module (file);

    if (module.handle == nullptr || ! module.entered)
    {
        result.error = "cannot load the module '" + file + "'";
        return result;
    }

    auto getFactory = (IPluginFactory* (PLUGIN_API*)()) module.symbol ("GetPluginFactory");

    if (getFactory == nullptr)
    {
        result.error = "the module exports no GetPluginFactory";
        return result;
    }

    Ptr<IPluginFactory> factory;
    factory.p = getFactory();

    if (! factory)
    {
        result.error = "GetPluginFactory returned nothing";
        return result;
    }

    PFactoryInfo factoryInfo;

    // Not fatal: the error is noted and the probe goes on. A later failure may replace this text,
    // except the one for the state, which is written only if no error is recorded yet.
    if (factory->getFactoryInfo (&factoryInfo) != kResultOk)
        result.error = "getFactoryInfo failed";

    result.vendor = factoryInfo.vendor;
    result.url = factoryInfo.url;
    result.email = factoryInfo.email;
    result.factoryFlags = factoryInfo.flags;

    // Optional. Only this newer interface supplies a class's subcategories, vendor, version, SDK
    // version and flags; through the older one those fields keep their defaults.
    auto factory2 = query<IPluginFactory2> (factory.p);

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        ClassInfo info;
        PClassInfo2 info2;

        if (factory2 && factory2->getClassInfo2 (i, &info2) == kResultOk)
        {
            std::memcpy (info.cid.data(), info2.cid, 16);
            info.category = info2.category;
            info.name = info2.name;
            info.subCategories = info2.subCategories;
            info.vendor = info2.vendor;
            info.version = info2.version;
            info.sdkVersion = info2.sdkVersion;
            info.cardinality = info2.cardinality;
            info.classFlags = info2.classFlags;
        }
        else
        {
            PClassInfo info1;

            if (factory->getClassInfo (i, &info1) == kResultOk)
            {
                std::memcpy (info.cid.data(), info1.cid, 16);
                info.category = info1.category;
                info.name = info1.name;
                info.cardinality = info1.cardinality;
            }
        }

        // Appended even when both queries failed, so an index into classes equals the factory's
        // class index.
        result.classes.push_back (info);
    }

    // Host side: create the component, ask it for its controller, connect the two.
    const auto audioClass = std::find_if (result.classes.begin(), result.classes.end(), [] (const ClassInfo& c)
    {
        return c.category == "Audio Module Class";
    });

    if (audioClass == result.classes.end())
    {
        result.error = "the factory has no audio component class";
        return result;
    }

    Ptr<Vst::IComponent> component;
    TUID cid;
    // The result stores the id as plain bytes to keep SDK types out of the header, so it is copied
    // back into the SDK's array type for the call.
    std::memcpy (cid, audioClass->cid.data(), 16);

    // Evaluated left to right: initialize runs only on an instance that was really created. On
    // failure Ptr releases the component, and terminate is not called because initialize did not
    // succeed.
    if (factory->createInstance (cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component.p)) != kResultOk
        || ! component || component->initialize (nullptr) != kResultOk)
    {
        result.error = "cannot create the audio component";
        return result;
    }

    TUID controllerCid {};
    Ptr<Vst::IEditController> controller;

    if (component->getControllerClassId (controllerCid) != kResultOk
        || factory->createInstance (controllerCid, Vst::IEditController::iid,
                                    reinterpret_cast<void**> (&controller.p)) != kResultOk
        || ! controller || controller->initialize (nullptr) != kResultOk)
    {
        // The component is already initialised at this point, so it needs its terminate before Ptr
        // releases it.
        component->terminate();
        result.error = "cannot create the edit controller";
        return result;
    }

    auto componentConnection = query<Vst::IConnectionPoint> (component.p);
    auto controllerConnection = query<Vst::IConnectionPoint> (controller.p);

    // Connected in both directions, because each side only learns of the peer it is given. It
    // happens before the parameters are read, so whatever the two exchange on connecting can
    // already show in the values. Without connection points the probe records an error and
    // continues.
    if (componentConnection && controllerConnection)
    {
        componentConnection->connect (controllerConnection.p);
        controllerConnection->connect (componentConnection.p);
    }
    else
    {
        result.error = "component or controller has no connection point";
    }

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;

        ParameterInfo parameter;
        parameter.id = info.id;
        parameter.title = utf8 (info.title);
        parameter.shortTitle = utf8 (info.shortTitle);
        parameter.units = utf8 (info.units);
        parameter.stepCount = info.stepCount;
        parameter.flags = info.flags;
        parameter.defaultValue = info.defaultNormalizedValue;
        // Asked by id, not by index. The value is normalised, like the default beside it.
        parameter.value = controller->getParamNormalized (info.id);
        result.parameters.push_back (parameter);
    }

    MemoryStream state;

    // The component writes into the local stream during this call, and the bytes are copied into
    // the result only if it reports success.
    if (component->getState (&state) == kResultOk)
        result.componentState = state.data;
    else if (result.error.empty())
        result.error = "the component gave no state";

    // Undoes the connection while both objects are still initialised, so neither keeps a peer that
    // is about to be terminated.
    if (componentConnection && controllerConnection)
    {
        componentConnection->disconnect (controllerConnection.p);
        controllerConnection->disconnect (componentConnection.p);
    }

    // Both need terminate before their last release, which follows when the Ptr objects go out of
    // scope.
    controller->terminate();
    component->terminate();
    return result;
}
