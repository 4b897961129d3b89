-- Account set: voucher numbers. A number is the voucher type's NumberHead,
-- "-", the bill date as yyyymmdd, "-" and a running number of that type and
-- day with at least four digits: XS-20240615-0001.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZFormatVchNumber') AND type = 'P')
  DROP PROCEDURE FZFormatVchNumber
GO
CREATE PROCEDURE FZFormatVchNumber
  @szHead   varchar(10),
  @szDate   varchar(10),
  @nNo      int,
  @szNumber varchar(50) OUTPUT
AS
  SET NOCOUNT ON
  SET @szNumber = CASE WHEN isnull(@szHead, '') = '' THEN '' ELSE @szHead + '-' END
                + replace(@szDate, '-', '') + '-'
                + CASE WHEN @nNo < 10000 THEN right('0000' + convert(varchar(10), @nNo), 4)
                       ELSE convert(varchar(10), @nNo) END
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZGetVchNumber') AND type = 'P')
  DROP PROCEDURE FZGetVchNumber
GO
-- The next voucher number of a voucher type for a date (empty date: today).
-- @nWork 0 takes the number: the running number moves on in the same
-- transaction that locks the voucher type, so two sessions never receive
-- the same one. @nWork 1 only shows the next number. @nWork 2 checks the
-- number the user typed in @szNumberIn: returns 0 with it in @szNumber when
-- no bill of the type has it, else 1 with the next free number (not taken).
-- Numbers already on bills (typed by hand) are skipped.
-- Returns 0 on success; -1 unknown voucher type, -2 a date that is not
-- yyyy-mm-dd, -3 an unknown @nWork.
CREATE PROCEDURE FZGetVchNumber
  @nWork      int,
  @nVchType   int,
  @szDate     varchar(10),
  @szNumberIn varchar(50),
  @szNumber   varchar(50) OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @head varchar(10), @day varchar(10), @no int, @candidate varchar(50), @tc int
  IF NOT EXISTS (SELECT 1 FROM vchtype WHERE vchtype = @nVchType)
    RETURN -1
  IF @nWork NOT IN (0, 1, 2)
    RETURN -3
  SET @day = isnull(@szDate, '')
  IF @day = ''
    SET @day = convert(varchar(10), getdate(), 120)
  IF datalength(@day) <> 10 OR @day NOT LIKE '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'
     OR isdate(replace(@day, '-', '')) = 0
    RETURN -2
  SELECT @head = isnull(NumberHead, '') FROM vchtype WHERE vchtype = @nVchType

  IF @nWork = 2 AND isnull(@szNumberIn, '') <> ''
     AND NOT EXISTS (SELECT 1 FROM dlyndx WHERE VchType = @nVchType AND Number = @szNumberIn)
  BEGIN
    SET @szNumber = @szNumberIn
    RETURN 0
  END

  SET @tc = @@TRANCOUNT
  IF @nWork = 0
  BEGIN
    IF @tc = 0
      BEGIN TRANSACTION
    -- Lock the voucher type's row: every taker of this type waits here
    -- until the one before has committed its number.
    UPDATE vchtype SET NumberHead = NumberHead WHERE vchtype = @nVchType
    IF NOT EXISTS (SELECT 1 FROM VchNumber WHERE VchType = @nVchType AND NumberDate = @day)
      INSERT INTO VchNumber (VchType, NumberDate, LastNo) VALUES (@nVchType, @day, 0)
  END

  SET @no = 0
  SELECT @no = LastNo FROM VchNumber WHERE VchType = @nVchType AND NumberDate = @day
  SET @no = @no + 1
  EXEC FZFormatVchNumber @head, @day, @no, @candidate OUTPUT
  WHILE EXISTS (SELECT 1 FROM dlyndx WHERE VchType = @nVchType AND Number = @candidate)
  BEGIN
    SET @no = @no + 1
    EXEC FZFormatVchNumber @head, @day, @no, @candidate OUTPUT
  END

  IF @nWork = 0
  BEGIN
    UPDATE VchNumber SET LastNo = @no WHERE VchType = @nVchType AND NumberDate = @day
    IF @tc = 0
      COMMIT TRANSACTION
  END
  SET @szNumber = @candidate
  IF @nWork = 2
    RETURN 1
  RETURN 0
GO
