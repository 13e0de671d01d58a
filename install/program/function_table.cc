/*
 * Binds the names of the built-in script functions to the C++ routines that carry them out.
 * connect_layers hands the table to the language core at start-up, and the core finds routines by
 * name, so an entry must spell its name as the registration table does. Several names may share
 * one routine: @STRFIND and @STRRFIND both reach f_strfind, and the @DRIVE queries reach
 * f_drive_all, so such a routine has to work out which name was used where the results differ.
 */
#include "install/program/function_table.h"

#include "install/functions/builtins.h"
#include "install/functions/filefuncs.h"
#include "install/functions/strfuncs.h"
#include "install/sysfiles/modify.h"

namespace {

// In the order of the registration table (install/core/init.cc).
constexpr FunctionHandler kFunctions[] = {
    {"@COM", f_comorlpt},
    {"@LPT", f_comorlpt},
    {"@BOOTDRIVE", f_bootdrive},
    {"@CRCFILE", f_crcfile},
    {"@WRITE", f_write},
    {"@MCBSIGNATURE", f_mcbsignature},
    {"@REMOVABLE", f_removable},
    {"@EXISTS", f_exists},
    {"@DIREXISTS", f_direxists},
    {"@DISKSIZE", f_disksizeandfree},
    {"@DISKFREE", f_disksizeandfree},
    {"@SYSTEM", f_system},
    {"@SPAWN", f_spawn},
    {"@DRIVEEXISTS", f_drive_all},
    {"@DRIVESIZE", f_drive_all},
    {"@DRIVEFREE", f_drive_all},
    {"@DRIVEREMOTE", f_drive_all},
    {"@EXIT", f_exit},
    {"@LOCALWINDOW", f_localwindow},
    {"@FLUSHOPTIONS", f_flushoptions},
    {"@SETOPTION", f_setoption},
    {"@CLEAROPTION", f_clearoption},
    {"@FLUSHGROUPS", f_flushgroups},
    {"@SETGROUP", f_setgroup},
    {"@CLEARGROUP", f_cleargroup},
    {"@REBOOT", f_reboot},
    {"@EVAL", f_eval},
    {"@MOVE", f_move},
    {"@MOVECSTR", f_movecstr},
    {"@MOVECCSTR", f_movecstr},
    {"@RETURNVALUE", f_returnvalue},
    {"@SCRIPTLINE", f_scriptline},
    {"@MIN", f_min},
    {"@MAX", f_max},
    {"@STRLEN", f_strlen},
    {"@FLUSHKEYBOARD", f_flushkeyboard},
    {"@FILESIZE", f_filesize},
    {"@FILEDATE", f_filedate},
    {"@SYSTEMDATE", f_systemdate},
    {"@STRTODATE", f_strtodate},
    {"@DATETOSTR", f_datetostr},
    {"@STACKERDRIVE", f_stackerdrive},
    {"@SETENV", f_setenv},
    {"@GETENV", f_getenv},
    {"@STRHEAD", f_strhead},
    {"@STRTAIL", f_strtail},
    {"@STRMID", f_strmid},
    {"@STRDEL", f_strdel},
    {"@STRINDEX", f_strindex},
    {"@STRFIND", f_strfind},
    {"@STRRFIND", f_strfind},
    {"@STRTOKEN", f_strtoken},
    {"@STRTOINT", f_strtoint},
};

}  // namespace

// The span points into a constant array that lives for the whole run, so the core can hold on to
// it without copying.
std::span<const FunctionHandler> function_table() { return kFunctions; }
