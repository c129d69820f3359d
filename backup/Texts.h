/*
 * Turns the table into constants with the X-macro pattern: MEROVEL_TEXTS takes a macro X and calls
 * it once per (name, literal) pair. The namespace below expands it twice, once to define each
 * constant and once to list them all in kAll, in table order. So adding, renaming or removing a
 * text is one line of the table, and kAll cannot miss or repeat a constant. Texts holding %1 or %2
 * go through Fill with that many values; the others are used as they are, often wrapped in
 * std::wstring or joined with other strings.
 */
#pragma once

#include <initializer_list>
#include <string>

// Every sentence the user reads, in one table: the window's, the pass's, the
// run's boxes and notices. Code and tests name them; a test checks that the
// guide (docs/LEEME.txt) tells each one. Where a text takes values, %1 and
// %2 stand for them (Fill). The error numbers' texts are the other table
// (StandardErrorText, host/ErrorText.cpp).
#define MEROVEL_TEXTS(X)                                                                              \
    /* The window */                                                                                 \
    X(kCaption, L"Copia de Seguridad")                                                               \
    X(kSourceLabel, L"Origen:")                                                                      \
    X(kDestinationLabel, L"Destino:")                                                                \
    X(kSourceTag, L"Origen")                                                                         \
    X(kDestinationTag, L"Destino")                                                                   \
    X(kStart, L"&Iniciar")                                                                           \
    X(kCancel, L"&Cancelar")                                                                         \
    X(kLocation, L"Ubicacion")                                                                       \
    X(kInformation, L"Información")                                                                  \
    X(kFilesLabel, L"N°Achivos:")                                                                    \
    X(kBytesLabel, L"N°Bytes:")                                                                      \
    /* The run's row: its stages and the time left */                                               \
    X(kComparing, L"Comparando\u2026")                                                               \
    X(kFinishing, L"Terminando\u2026")                                                               \
    X(kChecking, L"Comprobando\u2026")                                                               \
    X(kCalculating, L"Calculando\u2026")                                                             \
    X(kUnderAMinute, L"Menos de un minuto")                                                          \
    X(kOneMinuteLeft, L"Queda 1 min")                                                                \
    X(kMinutesLeft, L"Quedan %1 min")                                                                \
    X(kOneHourLeft, L"Queda 1 h")                                                                    \
    X(kHoursLeft, L"Quedan %1 h")                                                                    \
    X(kHoursMinutesLeft, L"Quedan %1 h %2 min")                                                      \
    /* The line of the destination, file by file */                                                 \
    X(kNoChange, L"Sin modificacion alguna!")                                                        \
    X(kShared, L"Archivo Compartido.NO COPIADO!")                                                    \
    X(kNotCopied, L"%1 NO COPIADO!")                                                                 \
    X(kTooLarge, L"%1 no admite archivos de 4 GB o más")                                             \
    X(kRestOfFolder, L"%1 (resto de la carpeta)")                                                    \
    /* Boxes */                                                                                      \
    X(kNotice, L"Atención!")                                                                         \
    X(kErrorTitle, L"Atención")                                                                      \
    X(kMissing, L"Faltan Parametros;cFile,cDestino")                                                 \
    X(kBadDrive, L"Drive Destino %1 No Valido!")                                                     \
    X(kCreateQuestion, L"No existe directorio Destino... -Desea Crearlo?")                           \
    X(kShortOfRoom, L"No hay espacio suficiente en el destino.")                                     \
    X(kRoomNumbers, L"Se necesitan %1 y hay %2 libres.")                                             \
    X(kRefusedBy, L"%1 no admite archivos de 4 GB o más; estos no se copiarán:")                     \
    X(kAndMore, L"y %1 más")                                                                         \
    X(kCopyWhatFits, L"¿Desea copiar lo que quepa?")                                                 \
    X(kDeviceFails,                                                                                  \
      L"La unidad de destino no guarda bien lo que se escribe en ella: una copia leída de ella no "  \
      L"es igual al original. Puede estar averiada o no tener la capacidad que anuncia. La copia de " \
      L"seguridad sigue, pero no se fíe de esta unidad: haga la copia de seguridad en otra.")         \
    X(kNotCopiedOne, L"No se pudo copiar 1 archivo. La copia de seguridad está incompleta.")         \
    X(kNotCopiedMany, L"No se pudieron copiar %1 archivos. La copia de seguridad está incompleta.")  \
    X(kDeviceFailedOne,                                                                              \
      L"La unidad de destino no guarda bien lo que se escribe en ella: 1 archivo no se ha guardado " \
      L"bien. Puede estar averiada o no tener la capacidad que anuncia. Haga la copia de seguridad " \
      L"en otra unidad.")                                                                            \
    X(kDeviceFailedMany,                                                                             \
      L"La unidad de destino no guarda bien lo que se escribe en ella: %1 archivos no se han "       \
      L"guardado bien. Puede estar averiada o no tener la capacidad que anuncia. Haga la copia de "  \
      L"seguridad en otra unidad.")                                                                  \
    X(kFoldersOnly,                                                                                  \
      L"La carpeta de origen no tiene ningún archivo, solo carpetas, y las carpetas no se copian: "  \
      L"no se ha copiado nada. Para copiar una de esas carpetas, elíjala como origen.")              \
    X(kUnexpected, L"La copia se detuvo por un error inesperado%1.")                                 \
    X(kNothingDamaged, L"La copia de seguridad está incompleta; ninguna copia anterior se ha dañado.")

namespace merovel::texts {

// Each name becomes an array sized by its literal, terminator included, usable in constant
// expressions. inline gives every translation unit that includes this header the same single
// definition rather than one per file. The macro is undefined straight after use so that kAll
// below can define MEROVEL_TEXT again with another body; leaving it defined would make that second
// #define a redefinition with a different body, which is ill-formed.
#define MEROVEL_TEXT(name, text) inline constexpr wchar_t name[] = text;
MEROVEL_TEXTS(MEROVEL_TEXT)
#undef MEROVEL_TEXT

// Every text of the table, for the check that the guide names each one.
inline constexpr const wchar_t* kAll[] = {
#define MEROVEL_TEXT(name, text) name,
    MEROVEL_TEXTS(MEROVEL_TEXT)
#undef MEROVEL_TEXT
};

// text with %1, %2... replaced by the values, in order.
std::wstring Fill(const wchar_t* text, std::initializer_list<std::wstring> values);

}  // namespace merovel::texts
