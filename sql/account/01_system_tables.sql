-- Account set: system values, conditions, texts and client lists.
-- Plain T-SQL that runs on SQL Server and on the embedded engine.

-- Named settings of the account set (GetSysValue / SetSysValue).
CREATE TABLE SysData (
  Name      varchar(50)  NOT NULL PRIMARY KEY,
  Value     varchar(255) NOT NULL DEFAULT '',
  Comment   varchar(100) NOT NULL DEFAULT ''
)
GO

-- Numbered conditions (p_gbl_CheckSysCon): Stat 1 when the condition holds.
CREATE TABLE SysCon (
  ConNo     int          NOT NULL PRIMARY KEY,
  Stat      tinyint      NOT NULL DEFAULT 0,
  Comment   varchar(100) NOT NULL DEFAULT ''
)
GO

-- Texts and messages per client version; version 0 holds the texts every
-- version shares, a row of the asked version overrides it.
CREATE TABLE SysStrings (
  Version   int          NOT NULL,
  StringNo  int          NOT NULL,
  Strings   varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (Version, StringNo)
)
GO

CREATE TABLE SysMessages (
  Version   int          NOT NULL,
  MessageNo int          NOT NULL,
  Messages  varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (Version, MessageNo)
)
GO

-- Tool-bar buttons of the client, per version (0 = every version).
CREATE TABLE ButtonType (
  Version    int          NOT NULL,
  ButtonNo   int          NOT NULL,
  ButtonName varchar(50)  NOT NULL DEFAULT '',
  Caption    varchar(50)  NOT NULL DEFAULT '',
  Hint       varchar(100) NOT NULL DEFAULT '',
  ImageIndex int          NOT NULL DEFAULT -1,
  ShortCut   varchar(20)  NOT NULL DEFAULT '',
  Visible    tinyint      NOT NULL DEFAULT 1,
  PRIMARY KEY (Version, ButtonNo)
)
GO

-- The kinds of base data the client's selectors offer (numbered as the
-- client's base-type list), with the table behind each.
CREATE TABLE DataType (
  Version    int          NOT NULL,
  TypeNo     int          NOT NULL,
  TypeName   varchar(50)  NOT NULL DEFAULT '',
  TableName  varchar(50)  NOT NULL DEFAULT '',
  KeyField   varchar(50)  NOT NULL DEFAULT '',
  NameField  varchar(50)  NOT NULL DEFAULT '',
  IsTree     tinyint      NOT NULL DEFAULT 0,
  PRIMARY KEY (Version, TypeNo)
)
GO

-- Grid columns of the client's forms (P_GBL_GetColName).
CREATE TABLE FormColName (
  FormName  varchar(50)  NOT NULL,
  ColIndex  int          NOT NULL,
  ColName   varchar(50)  NOT NULL,
  Caption   varchar(50)  NOT NULL DEFAULT '',
  Width     int          NOT NULL DEFAULT 80,
  Visible   tinyint      NOT NULL DEFAULT 1,
  PRIMARY KEY (FormName, ColIndex)
)
GO

-- Operators who log in to the account set. Password holds the 32-digit
-- lower-case MD5 digest of the password's GBK bytes (the digest of the
-- empty password for a new operator); NULL locks the operator out.
CREATE TABLE LoginUser (
  LoginName  varchar(25)  NOT NULL PRIMARY KEY,
  ETypeId    varchar(25)  NOT NULL DEFAULT '',
  FullName   varchar(66)  NOT NULL DEFAULT '',
  Password   varchar(32)  NULL,
  IsAdmin    tinyint      NOT NULL DEFAULT 0,
  Disabled   tinyint      NOT NULL DEFAULT 0,
  LastLogin  datetime     NULL,
  Comment    varchar(255) NOT NULL DEFAULT ''
)
GO

-- Rights of operators that are not administrators (right numbers are the
-- client's).
CREATE TABLE LoginUserLimit (
  LoginName  varchar(25)  NOT NULL,
  LimitNo    int          NOT NULL,
  PRIMARY KEY (LoginName, LimitNo)
)
GO

-- Year-end closings, newest last.
CREATE TABLE YearCloseLog (
  PeriodNo    int          NOT NULL PRIMARY KEY,
  BeginDate   varchar(10)  NOT NULL,
  CloseDate   varchar(10)  NOT NULL,
  OperatorId  varchar(25)  NOT NULL DEFAULT '',
  CloseTime   datetime     NOT NULL,
  BillCount   int          NOT NULL DEFAULT 0
)
GO
