/* Video channel library: answers come from the installed provider, copied into GObjects. */
#include "qmf/qmf-provider.h"

#include <string.h>

/* Generates qmf_error_quark, the function behind the QMF_ERROR macro. */
G_DEFINE_QUARK (qmf-error-quark, qmf_error)

/* ---------------------------------------------------------------------------------------- */
/* Map values                                                                                 */

typedef enum
{
    QMF_VALUE_UINT32,
    QMF_VALUE_BOOLEAN,
    QMF_VALUE_STRING
} QmfValueKind;

/* One map value. kind says which of the fields below holds it; g_new0 leaves the others zero.
   length counts the bytes of text without its terminator. */
typedef struct
{
    QmfValueKind kind;
    guint32 number;
    gboolean flag;
    gchar *text;
    gsize length;
} QmfValue;

/* Destroy function of the entry tables. Numbers and booleans have a NULL text, which g_free
   accepts, so no check of kind is needed. */
static void
qmf_value_free (gpointer data)
{
    QmfValue *value = data;
    g_free (value->text);
    g_free (value);
}

/* The table owns its keys and values and releases both with g_free, so keys must be heap copies
   and never literals. */
static GHashTable *
qmf_entries_new (void)
{
    return g_hash_table_new_full (g_str_hash, g_str_equal, g_free, qmf_value_free);
}

static void
qmf_entries_put_uint32 (GHashTable *entries, const gchar *key, guint32 number)
{
    QmfValue *value = g_new0 (QmfValue, 1);
    value->kind = QMF_VALUE_UINT32;
    value->number = number;
    /* The key is duplicated because the table frees it. Putting a key a second time frees the old
       key and value and keeps the new ones. */
    g_hash_table_replace (entries, g_strdup (key), value);
}

static void
qmf_entries_put_boolean (GHashTable *entries, const gchar *key, gboolean flag)
{
    QmfValue *value = g_new0 (QmfValue, 1);
    value->kind = QMF_VALUE_BOOLEAN;
    /* Normalised, since a gboolean is an int: a flag of 5 is stored as TRUE (1) and compares equal
       to TRUE later. */
    value->flag = flag ? TRUE : FALSE;
    g_hash_table_replace (entries, g_strdup (key), value);
}

/* text must not be NULL, because strlen reads it; qmf_channel_new checks that before calling. A
   text "video" is stored as a copy with length 5. */
static void
qmf_entries_put_string (GHashTable *entries, const gchar *key, const gchar *text)
{
    QmfValue *value = g_new0 (QmfValue, 1);
    value->kind = QMF_VALUE_STRING;
    value->length = strlen (text);
    value->text = g_strndup (text, value->length);
    g_hash_table_replace (entries, g_strdup (key), value);
}

/* ---------------------------------------------------------------------------------------- */
/* Maps: the tables are never changed once made, so maps share them with their channel.     */

struct _QmfMap
{
    /* Has to stay the first member: the casts between GObject, QmfMap and the derived maps rely on
       a shared address. */
    GObject parent_instance;
    /* A counted reference to a table of the channel, not a copy, so the map and its texts outlive
       the channel object. */
    GHashTable *entries;
};

typedef struct
{
    GObjectClass parent_class;
} QmfMapClass;

/* Abstract, so g_object_new works only for derived types such as the settings and information
   maps, not for QMF_TYPE_MAP itself. */
G_DEFINE_ABSTRACT_TYPE (QmfMap, qmf_map, G_TYPE_OBJECT)

static void
qmf_map_finalize (GObject *object)
{
    QmfMap *map = (QmfMap *) object;
    /* Drops only this map's reference. The table goes away once the channel and the other maps
       made from it have dropped theirs. */
    g_clear_pointer (&map->entries, g_hash_table_unref);
    G_OBJECT_CLASS (qmf_map_parent_class)->finalize (object);
}

static void
qmf_map_class_init (QmfMapClass *klass)
{
    G_OBJECT_CLASS (klass)->finalize = qmf_map_finalize;
}

static void
qmf_map_init (QmfMap *map)
{
    map->entries = NULL;
}

/* Adds no data to QmfMap. The separate type only lets callers tell a settings map from an
   information map. */
typedef struct
{
    QmfMap parent_instance;
} QmfChannelSettings;

typedef struct
{
    QmfMapClass parent_class;
} QmfChannelSettingsClass;

G_DEFINE_TYPE (QmfChannelSettings, qmf_channel_settings, QMF_TYPE_MAP)

static void
qmf_channel_settings_class_init (QmfChannelSettingsClass *klass)
{
    (void) klass;
}

static void
qmf_channel_settings_init (QmfChannelSettings *settings)
{
    (void) settings;
}

typedef struct
{
    QmfMap parent_instance;
} QmfChannelInfo;

typedef struct
{
    QmfMapClass parent_class;
} QmfChannelInfoClass;

G_DEFINE_TYPE (QmfChannelInfo, qmf_channel_info, QMF_TYPE_MAP)

static void
qmf_channel_info_class_init (QmfChannelInfoClass *klass)
{
    (void) klass;
}

static void
qmf_channel_info_init (QmfChannelInfo *info)
{
    (void) info;
}

/* type must derive from QMF_TYPE_MAP, as entries is written through the base struct. Taking a
   reference keeps this cheap however large the table is, and the caller owns the returned object. */
static QmfMap *
qmf_map_new (GType type, GHashTable *entries)
{
    QmfMap *map = g_object_new (type, NULL);
    map->entries = g_hash_table_ref (entries);
    return map;
}

/* Shared by the lookups below. NULL covers a missing map or key, an object that is not a map, an
   absent key and a value of another kind, so each lookup needs just one test to fall back to its
   default. Asking for "id" as a text, for example, finds a UINT32 value and gives NULL. The result
   belongs to the table. */
static const QmfValue *
qmf_map_find (QmfMap *map, const gchar *key, QmfValueKind kind)
{
    const QmfValue *value;
    if (map == NULL || key == NULL || !G_TYPE_CHECK_INSTANCE_TYPE (map, QMF_TYPE_MAP) || map->entries == NULL)
        return NULL;
    value = g_hash_table_lookup (map->entries, key);
    return value != NULL && value->kind == kind ? value : NULL;
}

guint32
qmf_map_get_uint32 (QmfMap *map, const gchar *key, guint32 default_value)
{
    const QmfValue *value = qmf_map_find (map, key, QMF_VALUE_UINT32);
    return value != NULL ? value->number : default_value;
}

gboolean
qmf_map_get_boolean (QmfMap *map, const gchar *key, gboolean default_value)
{
    const QmfValue *value = qmf_map_find (map, key, QMF_VALUE_BOOLEAN);
    return value != NULL ? value->flag : default_value;
}

const gchar *
qmf_map_get_string (QmfMap *map, const gchar *key, gsize *length, const gchar *default_value)
{
    const QmfValue *value = qmf_map_find (map, key, QMF_VALUE_STRING);
    /* The default is handed back as the caller's own pointer, not copied, so only a found text is
       tied to the life of the map. */
    const gchar *text = value != NULL ? value->text : default_value;
    /* The length describes whichever text is returned: with "layout" absent and a default of
       "none" it is 4, with a NULL default 0. */
    if (length != NULL)
        *length = value != NULL ? value->length : (text != NULL ? strlen (text) : 0);
    return text;
}

/* ---------------------------------------------------------------------------------------- */
/* Channels                                                                                   */

struct _QmfChannel
{
    GObject parent_instance;
    /* Both tables are filled in qmf_channel_new and must not change afterwards, because maps on
       other threads may read them without a lock. */
    GHashTable *settings;
    GHashTable *info;
    /* Owned copy, NULL exactly when resolution_count is 0. */
    QmfResolution *resolutions;
    gsize resolution_count;
};

typedef struct
{
    GObjectClass parent_class;
} QmfChannelClass;

G_DEFINE_TYPE (QmfChannel, qmf_channel, G_TYPE_OBJECT)

static void
qmf_channel_finalize (GObject *object)
{
    QmfChannel *channel = (QmfChannel *) object;
    /* Maps handed out earlier hold their own references, so their tables survive this. */
    g_clear_pointer (&channel->settings, g_hash_table_unref);
    g_clear_pointer (&channel->info, g_hash_table_unref);
    g_clear_pointer (&channel->resolutions, g_free);
    G_OBJECT_CLASS (qmf_channel_parent_class)->finalize (object);
}

static void
qmf_channel_class_init (QmfChannelClass *klass)
{
    G_OBJECT_CLASS (klass)->finalize = qmf_channel_finalize;
}

static void
qmf_channel_init (QmfChannel *channel)
{
    /* Created here so that a channel has both tables even when the record fills in no information;
       the getters pass them on unchecked. */
    channel->settings = qmf_entries_new ();
    channel->info = qmf_entries_new ();
    channel->resolutions = NULL;
    channel->resolution_count = 0;
}

/* Copies everything out of the record, whose pointers end with the visit call. Fields the record
   marks as missing get no key at all, so a lookup returns the caller's default instead of a
   misleading 0. */
static QmfChannel *
qmf_channel_new (const QmfChannelRecord *record)
{
    QmfChannel *channel = g_object_new (QMF_TYPE_CHANNEL, NULL);
    qmf_entries_put_boolean (channel->settings, "enabled", record->enabled);
    if (record->has_id)
        qmf_entries_put_uint32 (channel->info, "id", record->id);
    if (record->has_type_id)
        qmf_entries_put_uint32 (channel->info, "type.id", record->type_id);
    if (record->type != NULL)
        qmf_entries_put_string (channel->info, "type", record->type);
    if (record->layout != NULL)
        qmf_entries_put_string (channel->info, "layout", record->layout);
    if (record->has_source)
        qmf_entries_put_uint32 (channel->info, "source", record->source);
    if (record->resolutions != NULL && record->resolution_count > 0)
    {
        /* g_new ends the program when the size overflows or memory runs out, so no NULL check
           follows. */
        channel->resolutions = g_new (QmfResolution, record->resolution_count);
        memcpy (channel->resolutions, record->resolutions, record->resolution_count * sizeof (QmfResolution));
        channel->resolution_count = record->resolution_count;
    }
    return channel;
}

/* ---------------------------------------------------------------------------------------- */
/* The provider                                                                               */

static GMutex provider_lock;
/* Guarded by provider_lock. All zero means no provider: the callbacks are NULL and each use tests
   for that. */
static QmfProvider provider;

void
qmf_set_provider (const QmfProvider *new_provider)
{
    /* The struct is replaced as a whole under the lock, so no reader pairs one provider's callback
       with another's user_data. A call that took its copy earlier may still use the old user_data
       after this returns, so that data must stay alive until such calls end. */
    g_mutex_lock (&provider_lock);
    if (new_provider != NULL)
        provider = *new_provider;
    else
        memset (&provider, 0, sizeof provider);
    g_mutex_unlock (&provider_lock);
}

/* A copy, so that the provider is called without the lock held. */
static QmfProvider
qmf_current_provider (void)
{
    QmfProvider current;
    /* GMutex is not recursive: a callback that entered the library with the lock held would
       deadlock. */
    g_mutex_lock (&provider_lock);
    current = provider;
    g_mutex_unlock (&provider_lock);
    return current;
}

/* TRUE when the provider makes this call fail; the error record is set when it gives a text. */
static gboolean
qmf_take_failure (const QmfProvider *current, QmfOperation operation, GError **error)
{
    /* Starts as NULL so that a provider may leave it alone. It is looked at only after
       take_failure returned TRUE. */
    gchar *message = NULL;
    if (current->take_failure == NULL || !current->take_failure (current->user_data, operation, &message))
        return FALSE;
    if (message != NULL)
        g_set_error_literal (error, QMF_ERROR, QMF_ERROR_FAILED, message);
    /* The error record has its own copy of the text, so the provider's is freed here. Without a
       text the caller gets NULL and *error stays unset. */
    g_free (message);
    return TRUE;
}

/* Runs before the provider is consulted, so a wrong object is reported without using up a
   take_failure call. */
static gboolean
qmf_check_channel (QmfChannel *channel, GError **error)
{
    if (channel != NULL && G_TYPE_CHECK_INSTANCE_TYPE (channel, QMF_TYPE_CHANNEL))
        return TRUE;
    g_set_error_literal (error, QMF_ERROR, QMF_ERROR_INVALID_ARGUMENT, "Not a channel object");
    return FALSE;
}

/* Prepending takes constant time, while appending would walk the list for each channel.
   qmf_channel_get_all turns the order round at the end. */
static void
qmf_collect_channel (const QmfChannelRecord *record, gpointer visit_data)
{
    GList **list = visit_data;
    *list = g_list_prepend (*list, qmf_channel_new (record));
}

GList *
qmf_channel_get_all (GError **error)
{
    const QmfProvider current = qmf_current_provider ();
    GList *list = NULL;
    /* Asked before listing, so a failure leaves no channels to release. */
    if (qmf_take_failure (&current, QMF_OPERATION_CHANNEL_GET_ALL, error))
        return NULL;
    if (current.list_channels != NULL)
        current.list_channels (current.user_data, qmf_collect_channel, &list);
    /* Channels visited as A, B, C were collected as C, B, A. Reversing an empty list gives NULL. */
    return g_list_reverse (list);
}

typedef struct
{
    guint32 number;
    QmfChannel *found;
} QmfChannelSearch;

/* A visitor cannot stop the listing, so later records are passed over once found is set. With
   duplicate ids the first wins, and no second object is made that would leak. A record without an
   id never matches, not even number 0. */
static void
qmf_find_channel (const QmfChannelRecord *record, gpointer visit_data)
{
    QmfChannelSearch *search = visit_data;
    if (search->found == NULL && record->has_id && record->id == search->number)
        search->found = qmf_channel_new (record);
}

QmfChannel *
qmf_channel_get (guint32 number, GError **error)
{
    const QmfProvider current = qmf_current_provider ();
    QmfChannelSearch search = {number, NULL};
    if (qmf_take_failure (&current, QMF_OPERATION_CHANNEL_GET, error))
        return NULL;
    if (current.list_channels != NULL)
        current.list_channels (current.user_data, qmf_find_channel, &search);
    if (search.found == NULL)
        g_set_error (error, QMF_ERROR, QMF_ERROR_NO_SUCH_CHANNEL, "No channel with number %u", number);
    return search.found;
}

QmfMap *
qmf_channel_get_settings (QmfChannel *channel, GError **error)
{
    QmfProvider current;
    if (!qmf_check_channel (channel, error))
        return NULL;
    current = qmf_current_provider ();
    /* The provider only decides whether the call fails; the values come from the table stored with
       the channel. */
    if (qmf_take_failure (&current, QMF_OPERATION_CHANNEL_GET_SETTINGS, error))
        return NULL;
    return qmf_map_new (QMF_TYPE_CHANNEL_SETTINGS, channel->settings);
}

QmfMap *
qmf_channel_get_info (QmfChannel *channel, GError **error)
{
    QmfProvider current;
    if (!qmf_check_channel (channel, error))
        return NULL;
    current = qmf_current_provider ();
    if (qmf_take_failure (&current, QMF_OPERATION_CHANNEL_GET_INFO, error))
        return NULL;
    return qmf_map_new (QMF_TYPE_CHANNEL_INFO, channel->info);
}

QmfResolutions *
qmf_channel_get_resolutions (QmfChannel *channel, const gchar *filter, GError **error)
{
    QmfProvider current;
    QmfResolutions *block;
    if (!qmf_check_channel (channel, error))
        return NULL;
    /* Refused before the provider is asked. An empty string counts as a filter too; only NULL
       passes. */
    if (filter != NULL)
    {
        g_set_error_literal (error, QMF_ERROR, QMF_ERROR_INVALID_ARGUMENT, "Resolution filters are not supported");
        return NULL;
    }
    current = qmf_current_provider ();
    if (qmf_take_failure (&current, QMF_OPERATION_CHANNEL_GET_RESOLUTIONS, error))
        return NULL;
    /* Keeps the size below from wrapping round. With an 8-byte header and 8-byte entries, three
       resolutions need 8 + 3 * 8 = 32 bytes; where gsize has 32 bits the largest count let through
       is 536870910. g_try_malloc returns NULL instead of ending the program, and as the size is at
       least 8, NULL can only mean failure. */
    if (channel->resolution_count > (G_MAXSIZE - sizeof (QmfResolutions)) / sizeof (QmfResolution))
        block = NULL;
    else
        block = g_try_malloc (sizeof (QmfResolutions) + channel->resolution_count * sizeof (QmfResolution));
    if (block == NULL)
    {
        g_set_error_literal (error, QMF_ERROR, QMF_ERROR_NO_MEMORY, "Not enough memory for the resolutions");
        return NULL;
    }
    block->count = channel->resolution_count;
    /* Without resolutions the source pointer is NULL, which memcpy must not be given even for 0
       bytes. block + 1 is the first byte after the count. */
    if (channel->resolution_count > 0)
        memcpy (block + 1, channel->resolutions, channel->resolution_count * sizeof (QmfResolution));
    return block;
}

/* For a block with count 0 this is still a non-NULL pointer, just past the header, so callers must
   go by count before reading. */
const QmfResolution *
qmf_resolutions_get_entries (const QmfResolutions *block)
{
    return block != NULL ? (const QmfResolution *) (const void *) (block + 1) : NULL;
}
