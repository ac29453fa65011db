/*
 * Builds the object map that class registration and lookup walk. Each entry ties a CLSID to its
 * class's registration script, a creator for the class object and a creator for instances, and an
 * all-null entry ends the table. The class object is a cached CComClassFactory, whose SetVoid
 * keeps the pv it is created with as the function it calls to make instances.
 */
#include "ObjectMap.h"

#include "CScriptTaskHandler.h"
#include "CServiceControlTaskHandler.h"
#include "CShutdownTaskHandler.h"
#include "CWebServiceTaskHandler.h"
#include "TaskAgentModule.h"

namespace {

// What each class declares in the ATL pattern: its class object and instance creators and its
// registration script.
template <class T, UINT ScriptId>
struct CoClass {
    // The cached form takes a module lock only while someone besides the cache holds the class
    // object.
    typedef CComCreator<CComObjectCached<CComClassFactory>> ClassFactoryCreator;
    // Makes a CComObject<T> when no outer unknown is passed and a CComAggObject<T> when one is.
    typedef CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>> InstanceCreator;

    // Runs script resource ScriptId through the module object, registering or unregistering
    // according to bRegister.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {
        return TaskAgentModule().UpdateRegistryFromResource(ScriptId, bRegister);
    }
    static void WINAPI ObjectMain(bool) {}
};

// The nullptr and 0 slots are the class object cache and its registration cookie, which are filled
// at run time, followed by the unused description and category map hooks.
#define HL_OBJECT_ENTRY(clsid, cls, script)                                                                       \
    {&clsid,                                                                                                      \
     &CoClass<cls, script>::UpdateRegistry,                                                                       \
     &CoClass<cls, script>::ClassFactoryCreator::CreateInstance,                                                  \
     &CoClass<cls, script>::InstanceCreator::CreateInstance,                                                      \
     nullptr,                                                                                                     \
     0,                                                                                                           \
     nullptr,                                                                                                     \
     nullptr,                                                                                                     \
     &CoClass<cls, script>::ObjectMain}

}  // namespace

_ATL_OBJMAP_ENTRY g_objectMap[] = {
    HL_OBJECT_ENTRY(CLSID_ScriptTaskHandler, CScriptTaskHandler, 103),
    HL_OBJECT_ENTRY(CLSID_ServiceControlTaskHandler, CServiceControlTaskHandler, 104),
    HL_OBJECT_ENTRY(CLSID_ShutdownTaskHandler, CShutdownTaskHandler, 105),
    HL_OBJECT_ENTRY(CLSID_WebServiceTaskHandler, CWebServiceTaskHandler, 106),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};
