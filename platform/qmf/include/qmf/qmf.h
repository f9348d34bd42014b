/*
 * Video channel library: the device's video channels, their settings and information maps and
 * their capture resolutions.
 *
 * Channels and maps are GObjects; every object returned is owned by the caller and released with
 * g_object_unref. A channel list is a GList of channel objects: the caller unrefs each object and
 * frees the list (g_list_free_full (list, g_object_unref)). Failures are reported as GError
 * records of the QMF_ERROR domain. Texts returned by map lookups belong to the map and stay valid
 * while the map does.
 *
 * Every call asks the device afresh; a channel object keeps what the device said when it was
 * made. The functions may be called from any thread.
 */
#ifndef QMF_QMF_H
#define QMF_QMF_H

#include <glib-object.h>

G_BEGIN_DECLS

#define QMF_ERROR (qmf_error_quark ())

typedef enum
{
    QMF_ERROR_FAILED,           /* the device refused the request */
    QMF_ERROR_NO_SUCH_CHANNEL,  /* no channel has that number */
    QMF_ERROR_INVALID_ARGUMENT, /* an object of the wrong type, or an unsupported filter */
    QMF_ERROR_NO_MEMORY         /* the result does not fit in memory */
} QmfError;

GQuark qmf_error_quark (void);

/* A channel of the device. */
typedef struct _QmfChannel QmfChannel;
/* A read-only map from key texts to values; the settings and information maps derive from it. */
typedef struct _QmfMap QmfMap;

#define QMF_TYPE_CHANNEL (qmf_channel_get_type ())
#define QMF_TYPE_MAP (qmf_map_get_type ())
#define QMF_TYPE_CHANNEL_SETTINGS (qmf_channel_settings_get_type ())
#define QMF_TYPE_CHANNEL_INFO (qmf_channel_info_get_type ())

GType qmf_channel_get_type (void);
GType qmf_map_get_type (void);
GType qmf_channel_settings_get_type (void);
GType qmf_channel_info_get_type (void);

typedef struct
{
    guint32 width;
    guint32 height;
} QmfResolution;

/*
 * A block made with g_malloc and released with g_free: the 64-bit count, then that many
 * QmfResolution entries right after it (at byte offset 8).
 */
typedef struct
{
    guint64 count;
} QmfResolutions;

/* The entries of a resolution block. */
const QmfResolution *qmf_resolutions_get_entries (const QmfResolutions *block);

/* All channels in the device's order; NULL with no error when there are none. */
GList *qmf_channel_get_all (GError **error);

/* The channel numbered `number` (its information's "id"), or NULL with an error. */
QmfChannel *qmf_channel_get (guint32 number, GError **error);

/* Settings map of a channel (a QmfChannelSettings): "enabled" (boolean). */
QmfMap *qmf_channel_get_settings (QmfChannel *channel, GError **error);

/*
 * Information map of a channel (a QmfChannelInfo): "id", "type.id" and "source" (u32), "type"
 * and "layout" (texts). A key the device does not give is absent.
 */
QmfMap *qmf_channel_get_info (QmfChannel *channel, GError **error);

/* The capture resolutions of a channel. No filter is supported: `filter` must be NULL. */
QmfResolutions *qmf_channel_get_resolutions (QmfChannel *channel, const gchar *filter, GError **error);

/*
 * Lookups: the value under `key`, or `default_value` when the map is NULL, the key is absent or
 * its value has another type. `length` (may be NULL) receives the length of the returned text,
 * 0 for a NULL one.
 */
guint32 qmf_map_get_uint32 (QmfMap *map, const gchar *key, guint32 default_value);
gboolean qmf_map_get_boolean (QmfMap *map, const gchar *key, gboolean default_value);
const gchar *qmf_map_get_string (QmfMap *map, const gchar *key, gsize *length, const gchar *default_value);

G_END_DECLS

#endif
