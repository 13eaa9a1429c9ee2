/*
 * Builds the form's content area as a plain child of its parent.
 */
#include "formclient.h"

FormClient::FormClient(QWidget *parent) : QWidget(parent) {}
