// The per-user key in the desktop's keyring, through libsecret.
//
// libsecret's calls wait on D-Bus, and a keyring that hangs (a stopped daemon, a bus that
// accepts a connection and never speaks) would hang the program with them. So the whole
// conversation runs on a worker thread while the caller waits with a deadline. The worker
// gets a cancellable, which ends its D-Bus calls at once and dismisses an open prompt; and
// should some layer not honour it (connecting, authenticating to the bus), the caller still
// returns at the deadline and leaves the worker behind. A cancellable with a timer alone
// would trust every layer to honour it; the async API on a private main context would
// spread the steps over callbacks for the same guarantee.
//
// The key is stored as 64 hex digits of type text/plain: every Secret Service keeps text,
// not all keep arbitrary bytes intact, and the read-back after storing checks it anyway.

#include "keyring.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <libsecret/secret.h>
#include <sodium.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the service itself may take, over the whole conversation.
constexpr auto ServiceBudget = std::chrono::seconds(5);
// How long one of the keyring's own prompts may stay open: the user is reading and typing.
constexpr auto PromptLimit = std::chrono::seconds(60);
// After cancelling, how long the worker gets to come back before it is left behind.
constexpr auto CancelGrace = std::chrono::seconds(1);

const char KeyLabel[] = "rdpbatch 密码保护密钥";
const char NewKeyringLabel[] = "默认密钥环";
const char ApplicationValue[] = "rdpbatch";
const char PurposeValue[] = "password-protection-key";

// Items are found by their two attributes alone: GNOME Keyring matches the schema name of a
// locked keyring's items only after unlocking, so a search that included it would miss a
// locked key and store a second one.
const SecretSchema KeySchema = {
    "rdpbatch.PasswordProtectionKey",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// What the caller and the worker share. Owned by both: a worker left behind keeps it alive.
struct Conversation {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    bool Prompting = false;
    bool Storing = false;  // the search found no key and the offered one is on its way
    Clock::time_point PhaseStart = Clock::now();
    Clock::duration ServiceTime{};

    GCancellable* Cancel = g_cancellable_new();
    bool HasOffered = false;
    unsigned char Offered[KeyringKeySize] = {};
    unsigned char Held[KeyringKeySize] = {};
    KeyringAnswer Answer = KeyringAnswer::Unavailable;

    ~Conversation()
    {
        sodium_memzero(Offered, sizeof Offered);
        sodium_memzero(Held, sizeof Held);
        g_object_unref(Cancel);
    }

    // The keyring's own prompt is open from here until LeavePrompt: the caller's deadline is
    // the user's, not the service's.
    void EnterPrompt()
    {
        std::lock_guard<std::mutex> guard(Lock);
        ServiceTime += Clock::now() - PhaseStart;
        PhaseStart = Clock::now();
        Prompting = true;
        Changed.notify_all();
    }
    void LeavePrompt()
    {
        std::lock_guard<std::mutex> guard(Lock);
        PhaseStart = Clock::now();
        Prompting = false;
        Changed.notify_all();
    }
};

struct ErrorHolder {
    GError* Error = nullptr;
    ~ErrorHolder() { g_clear_error(&Error); }
    GError** operator&() { return &Error; }
    bool Cancelled() const { return g_error_matches(Error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
};

// Whether an error says that nothing provides a Secret Service (as opposed to one that
// failed): no such name and none to start, the one to start would not run, or the bus
// itself could not be reached.
bool MeansNoService(const GError* error)
{
    if (!error)
        return false;
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_CANCELLED && error->code != G_IO_ERROR_TIMED_OUT;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_DISCONNECTED:
        return true;
    default:
        return false;
    }
}

// The order in which several items holding a key are considered, the same in every process
// whatever their lock state: by object path, shorter first, so "…/login/2" comes before
// "…/login/10" and the first stored key wins.
bool ComesFirst(SecretItem* a, SecretItem* b)
{
    const char* pathA = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
    const char* pathB = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
    const std::size_t lengthA = std::strlen(pathA), lengthB = std::strlen(pathB);
    return lengthA != lengthB ? lengthA < lengthB : std::strcmp(pathA, pathB) < 0;
}

// Decodes the stored text: exactly 64 hex digits.
bool DecodeKey(SecretValue* value, unsigned char* key)
{
    gsize length = 0;
    const gchar* text = value ? secret_value_get(value, &length) : nullptr;
    std::size_t decoded = 0;
    return text && length == 2 * KeyringKeySize &&
           sodium_hex2bin(key, KeyringKeySize, text, length, nullptr, &decoded, nullptr) == 0 &&
           decoded == KeyringKeySize;
}

KeyringAnswer FindKey(Conversation& talk, SecretService* service, GHashTable* attributes)
{
    ErrorHolder error;
    GList* items = secret_service_search_sync(service, &KeySchema, attributes, SECRET_SEARCH_ALL,
                                              talk.Cancel, &error);
    if (error.Error)
        return KeyringAnswer::Unavailable;
    if (!items)
        return KeyringAnswer::Missing;
    SecretItem* chosen = nullptr;
    for (GList* entry = items; entry; entry = entry->next) {
        SecretItem* item = SECRET_ITEM(entry->data);
        if (!chosen || ComesFirst(item, chosen))
            chosen = item;
    }
    g_object_ref(chosen);
    g_list_free_full(items, g_object_unref);

    KeyringAnswer answer = KeyringAnswer::Unavailable;
    bool unlocked = !secret_item_get_locked(chosen);
    if (!unlocked) {
        GList* objects = g_list_append(nullptr, chosen);
        GList* opened = nullptr;
        talk.EnterPrompt();
        secret_service_unlock_sync(service, objects, talk.Cancel, &opened, &error);
        talk.LeavePrompt();
        unlocked = !error.Error && opened != nullptr;
        g_list_free(objects);
        g_list_free_full(opened, g_object_unref);
    }
    if (unlocked && secret_item_load_secret_sync(chosen, talk.Cancel, &error)) {
        SecretValue* value = secret_item_get_secret(chosen);
        if (DecodeKey(value, talk.Held))
            answer = KeyringAnswer::Found;
        if (value)
            secret_value_unref(value);
    }
    g_object_unref(chosen);
    return answer;
}

// The collection a new key goes to: the default one, unlocked; made when there is none.
// Null when the keyring will not give one (its prompt dismissed, or none can be shown).
SecretCollection* DefaultCollection(Conversation& talk, SecretService* service, bool& cancelled)
{
    ErrorHolder error;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, talk.Cancel, &error);
    if (error.Error) {
        cancelled = error.Cancelled();
        return nullptr;
    }
    if (!collection) {
        talk.EnterPrompt();
        collection = secret_collection_create_sync(service, NewKeyringLabel, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, talk.Cancel, &error);
        talk.LeavePrompt();
        cancelled = error.Cancelled();
        return collection;
    }
    if (secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        GList* opened = nullptr;
        talk.EnterPrompt();
        secret_service_unlock_sync(service, objects, talk.Cancel, &opened, &error);
        talk.LeavePrompt();
        const bool unlocked = !error.Error && opened != nullptr;
        cancelled = error.Cancelled();
        g_list_free(objects);
        g_list_free_full(opened, g_object_unref);
        if (!unlocked) {
            g_object_unref(collection);
            return nullptr;
        }
    }
    return collection;
}

KeyringAnswer StoreKey(Conversation& talk, SecretService* service, GHashTable* attributes)
{
    bool cancelled = false;
    SecretCollection* collection = DefaultCollection(talk, service, cancelled);
    if (!collection)
        return cancelled ? KeyringAnswer::Uncertain : KeyringAnswer::Refused;

    char text[2 * KeyringKeySize + 1];
    sodium_bin2hex(text, sizeof text, talk.Offered, KeyringKeySize);
    SecretValue* value = secret_value_new(text, 2 * KeyringKeySize, "text/plain");
    sodium_memzero(text, sizeof text);
    ErrorHolder error;
    // No replacing: should a key have appeared since the search, both stay, and every
    // process reads the same one of them (ComesFirst).
    SecretItem* item = secret_item_create_sync(collection, &KeySchema, attributes, KeyLabel, value,
                                               SECRET_ITEM_CREATE_NONE, talk.Cancel, &error);
    secret_value_unref(value);
    g_object_unref(collection);
    if (!item)
        return error.Cancelled() ? KeyringAnswer::Uncertain : KeyringAnswer::Refused;
    g_object_unref(item);

    // Confirmed only by reading it back.
    const KeyringAnswer back = FindKey(talk, service, attributes);
    return back == KeyringAnswer::Found ? back : KeyringAnswer::Uncertain;
}

KeyringAnswer Converse(Conversation& talk)
{
    ErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, talk.Cancel, &error);
    if (!bus)
        return MeansNoService(error.Error) ? KeyringAnswer::NoService : KeyringAnswer::Unavailable;
    // The shared connection would end the whole program when the bus goes away (at the end
    // of a desktop session, say); the key is in hand by then and the program has no more use
    // for the bus. The reference is kept so that libsecret gets this same connection.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, talk.Cancel, &error);
    if (!service)
        return MeansNoService(error.Error) ? KeyringAnswer::NoService : KeyringAnswer::Unavailable;

    GHashTable* attributes =
        secret_attributes_build(&KeySchema, "application", ApplicationValue, "purpose", PurposeValue, nullptr);
    KeyringAnswer answer = FindKey(talk, service, attributes);
    if (answer == KeyringAnswer::Missing && talk.HasOffered) {
        {
            std::lock_guard<std::mutex> guard(talk.Lock);
            talk.Storing = true;
        }
        answer = StoreKey(talk, service, attributes);
    }
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return answer;
}

}  // namespace

const char* SessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address || std::strstr(address, "autolaunch:"))
        return "";
    return address;
}

KeyringAnswer ExchangeKeyWithKeyring(const unsigned char* offered, unsigned char* held)
{
    // Without an address GLib would look for a bus elsewhere and might start one.
    if (!*SessionBusAddress())
        return KeyringAnswer::NoService;

    auto talk = std::make_shared<Conversation>();
    if (offered) {
        talk->HasOffered = true;
        std::memcpy(talk->Offered, offered, KeyringKeySize);
    }
    std::thread worker;
    try {
        worker = std::thread([talk] {
            const KeyringAnswer answer = Converse(*talk);
            std::lock_guard<std::mutex> guard(talk->Lock);
            talk->Answer = answer;
            talk->Done = true;
            talk->Changed.notify_all();
        });
    } catch (const std::system_error&) {
        return KeyringAnswer::Unavailable;
    }

    std::unique_lock<std::mutex> lock(talk->Lock);
    for (;;) {
        if (talk->Done)
            break;
        const Clock::time_point deadline =
            talk->Prompting ? talk->PhaseStart + PromptLimit
                            : talk->PhaseStart + (ServiceBudget - talk->ServiceTime);
        if (Clock::now() >= deadline)
            break;
        talk->Changed.wait_until(lock, deadline);
    }
    if (!talk->Done) {
        g_cancellable_cancel(talk->Cancel);
        talk->Changed.wait_for(lock, CancelGrace, [&] { return talk->Done; });
    }
    if (!talk->Done) {
        // Before the search answered, the keyring may hold a key; after it, only the offered
        // one can have arrived there.
        const KeyringAnswer answer = talk->Storing ? KeyringAnswer::Uncertain : KeyringAnswer::Unavailable;
        lock.unlock();
        worker.detach();  // it owns its share of the conversation
        return answer;
    }
    const KeyringAnswer answer = talk->Answer;
    if (answer == KeyringAnswer::Found)
        std::memcpy(held, talk->Held, KeyringKeySize);
    lock.unlock();
    worker.join();
    return answer;
}
